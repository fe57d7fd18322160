#ifndef WT_WEXCEPTION_H_
#define WT_WEXCEPTION_H_

#include <stdexcept>
#include <string>

namespace Wt {

// Base of the toolkit's exceptions; what() gives the message.
class WException : public std::runtime_error {
 public:
  explicit WException(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace Wt

#endif
