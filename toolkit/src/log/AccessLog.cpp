/*
 * Writes one Common Log Format line per request. formatAccessLine builds the whole line, escaping
 * the client's request text. AccessLog::write then appends the line and flushes it under a mutex,
 * so lines written through one AccessLog are not interleaved.
 */
#include "log/AccessLog.h"

#include <Wt/WServer.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace Wt::log {

std::string formatAccessLine(const AccessEntry& entry) {
  // English month names are fixed here, as the format expects, and do not depend on the locale.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(entry.time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char date[40];
  std::snprintf(date, sizeof date, "[%02d/%s/%04d:%02d:%02d:%02d +0000]", tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);

  std::string line = entry.client.empty() ? "-" : entry.client;
  line += " - - ";
  line += date;
  line += " \"";
  if (entry.requestLine.empty()) line += '-';
  // The request line is the client's text: escape what could end the field or the line.
  char hex[8];
  for (const char c : entry.requestLine) {
    const auto u = static_cast<unsigned char>(c);
    // A quote in the request line is written as \x22, and bytes from 0x7F up are escaped too, so
    // the line stays plain ASCII on one line.
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      line += hex;
    } else {
      line += c;
    }
  }
  line += "\" ";
  line += std::to_string(entry.status);
  line += ' ';
  // Zero body bytes is written as "-", the format's mark for no body.
  line += entry.bytes == 0 ? std::string("-") : std::to_string(entry.bytes);
  line += '\n';
  return line;
}

struct AccessLog::Impl {
  std::mutex mutex;
  std::FILE* file = nullptr;  // null: standard output
};

AccessLog::AccessLog(const std::string& target) : impl_(std::make_unique<Impl>()) {
  // "-" turns logging off, while "" leaves file null, which means the standard output stream.
  if (target == "-") {
    enabled_ = false;
  } else if (!target.empty()) {
    impl_->file = std::fopen(target.c_str(), "a");
    if (!impl_->file)
      throw WServer::Exception("Cannot open access log '" + target + "': " + std::strerror(errno));
  }
}

AccessLog::~AccessLog() {
  if (impl_->file) std::fclose(impl_->file);
}

void AccessLog::write(const AccessEntry& entry) {
  if (!enabled_) return;
  const std::string line = formatAccessLine(entry);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::FILE* out = impl_->file ? impl_->file : stdout;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace Wt::log
