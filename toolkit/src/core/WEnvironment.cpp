/*
 * Captures what an application may read of a request: the client address, a fixed set of headers
 * and a capped copy of the parameters, which is shared read-only. data_ holds the address and a
 * NUL, then one entry per kept header: a byte holding its kKeptHeaders position plus one, the
 * value, and a NUL. headerValue walks those entries.
 */
#include <Wt/WEnvironment.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace Wt {
namespace {

constexpr std::size_t kKeptCount = std::size(WEnvironment::kKeptHeaders);

// Case-insensitive position in kKeptHeaders, or kKeptCount when the name is not kept.
std::size_t keptIndex(const std::string& name) {
  for (std::size_t i = 0; i < kKeptCount; ++i)
    if (strcasecmp(name.c_str(), WEnvironment::kKeptHeaders[i]) == 0) return i;
  return kKeptCount;
}

}  // namespace

WEnvironment::WEnvironment(std::string deploymentPath, std::string clientAddress,
                           const Headers& headers, const ParameterMap& parameters, bool secure)
    : deploymentPath_(std::move(deploymentPath)), secure_(secure) {
  // The address is cut at any NUL, because the first NUL marks where the header entries begin.
  data_ = clientAddress.substr(0, clientAddress.find('\0'));
  data_ += '\0';
  bool seen[kKeptCount] = {};
  for (const auto& [name, value] : headers) {
    const std::size_t index = keptIndex(name);
    // The first of repeated headers counts, as in a lookup of the whole list.
    if (index == kKeptCount || seen[index]) continue;
    seen[index] = true;
    // A NUL ends the value: it separates the entries.
    const std::size_t length =
        std::min({value.size(), kMaxHeaderValue, std::strlen(value.c_str())});
    // Position plus one, so the tag byte is never NUL.
    data_ += static_cast<char>(index + 1);
    data_.append(value, 0, length);
    data_ += '\0';
  }
  data_.shrink_to_fit();

  ParameterMap kept;
  std::size_t values = 0, bytes = 0;
  for (const auto& [name, list] : parameters) {
    for (const std::string& value : list) {
      // A value that would pass a cap is skipped without ending the loop, so a later, shorter
      // value may still fit.
      if (values == kMaxParameterValues || bytes + name.size() + value.size() > kMaxParameterBytes)
        continue;
      kept[name].push_back(value);
      ++values;
      bytes += name.size() + value.size();
    }
  }
  // When nothing is kept, parameters_ stays null and getParameterMap hands out a static empty map.
  if (!kept.empty()) parameters_ = std::make_shared<const ParameterMap>(std::move(kept));
}

const WEnvironment::ParameterMap& WEnvironment::getParameterMap() const {
  static const ParameterMap kNone;
  return parameters_ ? *parameters_ : kNone;
}

std::string WEnvironment::headerValue(const std::string& name) const {
  const std::size_t index = keptIndex(name);
  if (index == kKeptCount) return std::string();
  // Starts after the address; a header that is absent or not kept gives an empty string.
  for (std::size_t at = data_.find('\0') + 1; at < data_.size();) {
    const std::size_t end = data_.find('\0', at + 1);
    if (static_cast<std::size_t>(data_[at]) == index + 1) return data_.substr(at + 1, end - at - 1);
    at = end + 1;
  }
  return std::string();
}

const std::string* WEnvironment::getParameter(const std::string& name) const {
  const ParameterMap& map = getParameterMap();
  const auto it = map.find(name);
  if (it == map.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

}  // namespace Wt
