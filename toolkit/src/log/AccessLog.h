#ifndef WT_LOG_ACCESSLOG_H_
#define WT_LOG_ACCESSLOG_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Wt::log {

// What the access log records of one request.
struct AccessEntry {
  std::string client;                          // the peer's address
  std::chrono::system_clock::time_point time;  // when the request arrived
  std::string requestLine;  // "GET /js/test.js HTTP/1.1"; empty when none could be read
  int status = 0;
  std::uint64_t bytes = 0;  // body bytes sent
};

// One line in the Common Log Format, ending in a newline; times are in UTC:
// 127.0.0.1 - - [10/Oct/2000:13:55:36 +0000] "GET / HTTP/1.1" 200 2326
std::string formatAccessLine(const AccessEntry& entry);

// The access log: one whole line per request, to the standard output stream, a file, or off.
class AccessLog {
 public:
  // "" the standard output stream, "-" off, else a file (appended). Throws
  // Wt::WServer::Exception when the file cannot be opened.
  explicit AccessLog(const std::string& target);
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  bool enabled() const { return enabled_; }
  void write(const AccessEntry& entry);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool enabled_ = true;
};

}  // namespace Wt::log

#endif
