#ifndef WT_HTTP_MESSAGE_H_
#define WT_HTTP_MESSAGE_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Wt::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as the application layer sees it: no sockets, so a handler is a plain function.
struct Request {
  std::string method;  // "GET", ...
  std::string target;  // as received, e.g. "/a%20b?x=1"
  std::string path;    // decoded and normalised path of the target, e.g. "/a b"
  std::string query;   // the raw query string, without "?"
  HeaderList headers;
  std::string body;
  std::string clientAddress;
  bool secure = false;

  // A header's value (name compared without case); empty when absent.
  std::string header(const std::string& name) const;
};

// A regular file opened for reading; closed when the last response holding it is gone.
class OpenFile {
 public:
  OpenFile(int fd, std::uint64_t size, std::time_t mtime, long mtimeNanoseconds);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  std::time_t mtime() const { return mtime_; }
  long mtimeNanoseconds() const { return mtimeNs_; }
  // The whole contents, read from the start (for small files only).
  std::string readAll() const;

 private:
  int fd_;
  std::uint64_t size_;
  std::time_t mtime_;
  long mtimeNs_;
};

struct Response {
  int status = 200;
  HeaderList headers;  // Content-Length, Date and compression are added by the server
  std::string body;
  // When set, the body is this file's contents, streamed by the server instead of body.
  std::shared_ptr<const OpenFile> file;
  // When set, the body is these bytes (shared, e.g. a cached file), sent instead of body.
  std::shared_ptr<const std::string> sharedBody;
  // False for a HEAD answer whose GET body length cannot be told: no Content-Length is sent.
  bool lengthKnown = true;

  void set(const std::string& name, const std::string& value);
  // A header's value (name compared without case); empty when absent.
  std::string header(const std::string& name) const;
};

// Answers every request that is not a static file; runs on a worker thread.
using EntryHandler = std::function<Response(const Request&)>;

}  // namespace Wt::http

#endif
