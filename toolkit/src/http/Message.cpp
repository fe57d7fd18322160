#include "http/Message.h"

#include <strings.h>

namespace Wt::http {

std::string Request::header(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return std::string();
}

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
