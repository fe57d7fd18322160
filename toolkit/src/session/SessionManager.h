#ifndef WT_SESSION_SESSIONMANAGER_H_
#define WT_SESSION_SESSIONMANAGER_H_

#include <Wt/WApplication.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/ServerConfig.h"
#include "http/Message.h"
#include "log/Logger.h"

namespace Wt::session {

struct EntryPoint {
  std::string path;  // e.g. "/"
  ApplicationCreator creator;
};

// Creates sessions at the entry points, answers their follow-up requests and ends them.
// A session is unconfirmed until its page sends its first follow-up; it then lives for the
// session timeout after its last request. At the session limit, the oldest unconfirmed
// session makes room for a new one; when every session is confirmed, a new one is refused.
class SessionManager {
 public:
  SessionManager(const config::ServerConfig& config, log::Logger& log,
                 std::vector<EntryPoint> entryPoints);
  ~SessionManager();  // ends every session
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Thread safe: requests of one session are handled one at a time.
  http::Response handle(const http::Request& request);

  // Ends the sessions that had no request for their timeout, as of now.
  void expireIdle();
  void expireIdle(std::chrono::steady_clock::time_point now);
  // Ends every session.
  void endAll();

  std::size_t sessionCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Wt::session

#endif
