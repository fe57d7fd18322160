#include "http/StaticFiles.h"

#include <Wt/WServer.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>  // needed by status.hpp

#include "config/Values.h"
#include "http/HttpDate.h"
#include "http/MimeTypes.h"
#include "http/Path.h"

namespace Wt::http {
namespace {

std::string withoutTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

std::string entityTag(const OpenFile& f) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "\"%llx-%llx-%lx\"",
                static_cast<unsigned long long>(f.size()),
                static_cast<unsigned long long>(f.mtime()), f.mtimeNanoseconds());
  return buffer;
}

// Weak comparison: "W/" does not matter for a GET.
bool matchesEntityTag(const std::string& ifNoneMatch, const std::string& etag) {
  std::size_t start = 0;
  while (start < ifNoneMatch.size()) {
    std::size_t end = ifNoneMatch.find(',', start);
    if (end == std::string::npos) end = ifNoneMatch.size();
    std::string tag = config::trim(ifNoneMatch.substr(start, end - start));
    start = end + 1;
    if (tag == "*") return true;
    if (tag.compare(0, 2, "W/") == 0) tag = tag.substr(2);
    if (tag == etag) return true;
  }
  return false;
}

}  // namespace

Response statusResponse(int status) {
  Response r;
  r.status = status;
  r.set("Content-Type", "text/plain; charset=utf-8");
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  r.body = std::to_string(status) + " " + std::string(reason.data(), reason.size()) + "\n";
  return r;
}

StaticFiles::StaticFiles(const std::string& docRoot, const std::vector<std::string>& staticPaths) {
  if (docRoot.empty()) return;
  const std::optional<std::string> root = realPath(docRoot);
  struct stat st {};
  if (!root || ::stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw WServer::Exception("Document root '" + docRoot +
                             "' is not a folder: " + std::strerror(root ? ENOTDIR : errno));
  root_ = withoutTrailingSlash(*root);
  enabled_ = true;
  for (const std::string& p : staticPaths)
    prefixes_.push_back(withoutTrailingSlash(p.empty() || p.front() != '/' ? "/" + p : p));
}

bool StaticFiles::listed(const std::string& path) const {
  for (const std::string& p : prefixes_)
    if (isAtOrBelow(path, p)) return true;
  return false;
}

std::shared_ptr<const OpenFile> StaticFiles::open(const std::string& path) const {
  if (!enabled_ || path.empty() || path.front() != '/') return nullptr;
  // A backslash is a separator elsewhere and a control character has no place in a file name.
  for (const char c : path)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return nullptr;
  // realpath follows every symlink, so a link out of the root is caught here too.
  const std::optional<std::string> resolved = realPath(root_ + path);
  if (!resolved || resolved->compare(0, root_.size() + 1, root_ + "/") != 0) return nullptr;
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // O_NONBLOCK: should the file be swapped for a FIFO meanwhile, open must not hang.
  const int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<OpenFile>(fd, static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec,
                                    st.st_mtim.tv_nsec);
}

std::optional<Response> StaticFiles::handle(const Request& request) const {
  if (!enabled_) return std::nullopt;
  const bool isListed = !prefixes_.empty() && listed(request.path);
  if (!prefixes_.empty() && !isListed) return std::nullopt;
  // Only reading methods reach a file; 405 says which ones do.
  const bool readOnly = request.method == "GET" || request.method == "HEAD";
  auto notAllowed = [] {
    Response r = statusResponse(405);
    r.set("Allow", "GET, HEAD");
    return r;
  };
  if (isListed && !readOnly) return notAllowed();
  std::shared_ptr<const OpenFile> file = open(request.path);
  if (!file) {
    if (isListed) return statusResponse(404);
    return std::nullopt;
  }
  if (!readOnly) return notAllowed();

  const std::string etag = entityTag(*file);
  // If-None-Match wins over If-Modified-Since when both are sent.
  const std::string ifNoneMatch = request.header("If-None-Match");
  bool notModified = false;
  if (!ifNoneMatch.empty()) {
    notModified = matchesEntityTag(ifNoneMatch, etag);
  } else if (const auto since = parseHttpDate(request.header("If-Modified-Since"))) {
    notModified = file->mtime() <= *since;
  }

  Response r;
  if (notModified)
    r.status = 304;
  else
    r.set("Content-Type", contentTypeFor(request.path));
  r.set("Last-Modified", formatHttpDate(file->mtime()));
  r.set("ETag", etag);
  if (!notModified) r.file = std::move(file);
  return r;
}

}  // namespace Wt::http
