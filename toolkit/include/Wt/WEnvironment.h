#ifndef WT_WENVIRONMENT_H_
#define WT_WENVIRONMENT_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Wt {

// What the server knows of a new session: the request that started it.
class WEnvironment {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  using ParameterMap = std::map<std::string, std::vector<std::string>>;

  WEnvironment() = default;
  WEnvironment(std::string deploymentPath, std::string clientAddress, Headers headers,
               ParameterMap parameters, bool secure = false);

  // The entry point's path, e.g. "/".
  const std::string& deploymentPath() const { return deploymentPath_; }
  const std::string& clientAddress() const { return clientAddress_; }
  bool isSecure() const { return secure_; }

  // A request header's value (name compared without case); empty when absent.
  std::string headerValue(const std::string& name) const;
  std::string userAgent() const { return headerValue("User-Agent"); }

  const ParameterMap& getParameterMap() const { return parameters_; }
  // The first value of a query parameter, or null when absent.
  const std::string* getParameter(const std::string& name) const;

 private:
  std::string deploymentPath_ = "/";
  std::string clientAddress_;
  Headers headers_;
  ParameterMap parameters_;
  bool secure_ = false;
};

}  // namespace Wt

#endif
