#ifndef WT_SESSION_SESSIONID_H_
#define WT_SESSION_SESSIONID_H_

#include <string>

namespace Wt::session {

// A secret session id of the given length from [A-Za-z0-9], drawn from OpenSSL's generator
// without bias. Throws std::runtime_error when the generator fails.
std::string newSessionId(std::size_t length);

}  // namespace Wt::session

#endif
