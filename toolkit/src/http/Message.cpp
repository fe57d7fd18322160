/*
 * Implements the header lookups and OpenFile, which owns one descriptor and reads it by position.
 */
#include "http/Message.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace Wt::http {
namespace {

// The first header with a matching name wins. A missing header and an empty value both give an
// empty string.
std::string find(const HeaderList& headers, const std::string& name) {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return std::string();
}

}  // namespace

std::string Request::header(const std::string& name) const { return find(headers, name); }

OpenFile::OpenFile(int fd, std::uint64_t size, std::time_t mtime, long mtimeNanoseconds)
    : fd_(fd), size_(size), mtime_(mtime), mtimeNs_(mtimeNanoseconds) {}

// The descriptor is closed only here, when the OpenFile is destroyed.
OpenFile::~OpenFile() { ::close(fd_); }

std::string OpenFile::readAll() const {
  std::string data(size_, '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    // pread leaves the offset alone, so the file can still be streamed from the start.
    const ssize_t n = ::pread(fd_, &data[done], data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the file ended before the size recorded at opening, for example after it
    // shrank.
    if (n <= 0) throw std::runtime_error("cannot read a static file");
    done += static_cast<std::size_t>(n);
  }
  return data;
}

std::string Response::header(const std::string& name) const { return find(headers, name); }

// Updates the first same-named header in place, keeping its position; otherwise appends a new one.
void Response::set(const std::string& name, const std::string& value) {
  for (auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) {
      h.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

}  // namespace Wt::http
