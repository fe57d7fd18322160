#ifndef WT_SESSION_SESSIONMANAGER_H_
#define WT_SESSION_SESSIONMANAGER_H_

#include <Wt/WApplication.h>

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
class SessionManager {
 public:
  SessionManager(const config::ServerConfig& config, log::Logger& log,
                 std::vector<EntryPoint> entryPoints);
  ~SessionManager();  // ends every session
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Thread safe: requests of one session are handled one at a time.
  http::Response handle(const http::Request& request);

  // Ends the sessions that had no request for the session timeout.
  void expireIdle();
  // Ends every session.
  void endAll();

  std::size_t sessionCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Wt::session

#endif
