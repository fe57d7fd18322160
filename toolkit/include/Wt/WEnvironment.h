#ifndef WT_WENVIRONMENT_H_
#define WT_WENVIRONMENT_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Wt {

// What the server knows of a new session: the request that started it. A session lives long
// and a client chooses what it sends, so only a bounded part of the request is kept.
class WEnvironment {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  using ParameterMap = std::map<std::string, std::vector<std::string>>;

  // The request headers kept, each value cut to kMaxHeaderValue bytes.
  static constexpr const char* kKeptHeaders[] = {"User-Agent", "Referer", "Accept-Language"};
  static constexpr std::size_t kMaxHeaderValue = 256;
  // Query parameters are kept in name order, each that fits: at most this many values, and
  // this many bytes of names and values together.
  static constexpr std::size_t kMaxParameterValues = 4;
  static constexpr std::size_t kMaxParameterBytes = 256;

  WEnvironment() = default;
  WEnvironment(std::string deploymentPath, std::string clientAddress, const Headers& headers,
               const ParameterMap& parameters, bool secure = false);

  // The entry point's path, e.g. "/".
  const std::string& deploymentPath() const { return deploymentPath_; }
  std::string clientAddress() const { return data_.substr(0, data_.find('\0')); }
  bool isSecure() const { return secure_; }

  // The value of a kept request header (name compared without case); empty when absent or
  // not kept.
  std::string headerValue(const std::string& name) const;
  std::string userAgent() const { return headerValue("User-Agent"); }

  const ParameterMap& getParameterMap() const;
  // The first value of a query parameter, or null when absent.
  const std::string* getParameter(const std::string& name) const;

 private:
  std::string deploymentPath_ = "/";
  // The client's address and the kept headers, in one allocation: the address and a NUL,
  // then per header its index in kKeptHeaders plus one, its value and a NUL.
  std::string data_;
  std::shared_ptr<const ParameterMap> parameters_;  // null when there are none
  bool secure_ = false;
};

}  // namespace Wt

#endif
