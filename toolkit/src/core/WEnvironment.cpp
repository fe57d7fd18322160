#include <Wt/WEnvironment.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace Wt {
namespace {

constexpr std::size_t kKeptCount = std::size(WEnvironment::kKeptHeaders);

std::size_t keptIndex(const std::string& name) {
  for (std::size_t i = 0; i < kKeptCount; ++i)
    if (strcasecmp(name.c_str(), WEnvironment::kKeptHeaders[i]) == 0) return i;
  return kKeptCount;
}

}  // namespace

WEnvironment::WEnvironment(std::string deploymentPath, std::string clientAddress,
                           const Headers& headers, const ParameterMap& parameters, bool secure)
    : deploymentPath_(std::move(deploymentPath)),
      clientAddress_(std::move(clientAddress)),
      secure_(secure) {
  bool seen[kKeptCount] = {};
  for (const auto& [name, value] : headers) {
    const std::size_t index = keptIndex(name);
    // The first of repeated headers counts, as in a lookup of the whole list.
    if (index == kKeptCount || seen[index]) continue;
    seen[index] = true;
    // A NUL ends the value: it separates the entries.
    const std::size_t length =
        std::min({value.size(), kMaxHeaderValue, std::strlen(value.c_str())});
    headers_ += static_cast<char>(index + 1);
    headers_.append(value, 0, length);
    headers_ += '\0';
  }
  headers_.shrink_to_fit();

  std::size_t values = 0, bytes = 0;
  for (const auto& [name, list] : parameters) {
    for (const std::string& value : list) {
      if (values == kMaxParameterValues) return;
      if (bytes + name.size() + value.size() > kMaxParameterBytes) continue;
      parameters_[name].push_back(value);
      ++values;
      bytes += name.size() + value.size();
    }
  }
}

std::string WEnvironment::headerValue(const std::string& name) const {
  const std::size_t index = keptIndex(name);
  if (index == kKeptCount) return std::string();
  for (std::size_t at = 0; at < headers_.size();) {
    const std::size_t end = headers_.find('\0', at + 1);
    if (static_cast<std::size_t>(headers_[at]) == index + 1)
      return headers_.substr(at + 1, end - at - 1);
    at = end + 1;
  }
  return std::string();
}

const std::string* WEnvironment::getParameter(const std::string& name) const {
  const auto it = parameters_.find(name);
  if (it == parameters_.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

}  // namespace Wt
