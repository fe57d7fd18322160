#ifndef WT_HTTP_HTTPDATE_H_
#define WT_HTTP_HTTPDATE_H_

#include <ctime>
#include <optional>
#include <string>

namespace Wt::http {

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string formatHttpDate(std::time_t t);
// Reads the preferred form and the two obsolete ones (RFC 850, asctime); nullopt otherwise.
std::optional<std::time_t> parseHttpDate(const std::string& text);

}  // namespace Wt::http

#endif
