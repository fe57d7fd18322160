#ifndef WT_HTTP_MESSAGE_H_
#define WT_HTTP_MESSAGE_H_

#include <string>
#include <utility>
#include <vector>

namespace Wt::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as the application layer sees it: no sockets, so a handler is a plain function.
struct Request {
  std::string method;         // "GET", ...
  std::string target;         // as received, e.g. "/a%20b?x=1"
  std::string path;           // decoded and normalised path of the target, e.g. "/a b"
  std::string query;          // the raw query string, without "?"
  HeaderList headers;
  std::string body;
  std::string clientAddress;
  bool secure = false;

  // A header's value (name compared without case); empty when absent.
  std::string header(const std::string& name) const;
};

struct Response {
  int status = 200;
  HeaderList headers;  // Content-Length, Date and compression are added by the server
  std::string body;

  void set(const std::string& name, const std::string& value);
};

}  // namespace Wt::http

#endif
