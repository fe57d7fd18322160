#ifndef WT_WSTRING_H_
#define WT_WSTRING_H_

#include <string>

#include "WGlobal.h"

namespace Wt {

// Text, held as valid UTF-8 whatever encoding it was built from.
class WString {
 public:
  WString() = default;
  WString(const char* value, CharEncoding encoding = LocalEncoding);
  WString(const std::string& value, CharEncoding encoding = LocalEncoding);

  static WString fromUTF8(const std::string& value);

  const std::string& toUTF8() const { return utf8_; }
  bool empty() const { return utf8_.empty(); }

  bool operator==(const WString& other) const { return utf8_ == other.utf8_; }
  bool operator!=(const WString& other) const { return utf8_ != other.utf8_; }

 private:
  std::string utf8_;
};

}  // namespace Wt

#endif
