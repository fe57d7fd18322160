#include <Wt/WEnvironment.h>
#include <strings.h>

namespace Wt {

WEnvironment::WEnvironment(std::string deploymentPath, std::string clientAddress, Headers headers,
                           ParameterMap parameters, bool secure)
    : deploymentPath_(std::move(deploymentPath)),
      clientAddress_(std::move(clientAddress)),
      headers_(std::move(headers)),
      parameters_(std::move(parameters)),
      secure_(secure) {}

std::string WEnvironment::headerValue(const std::string& name) const {
  for (const auto& header : headers_)
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return header.second;
  return std::string();
}

const std::string* WEnvironment::getParameter(const std::string& name) const {
  const auto it = parameters_.find(name);
  if (it == parameters_.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

}  // namespace Wt
