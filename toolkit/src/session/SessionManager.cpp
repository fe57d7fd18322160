// Placeholder until sessions land.
#include "session/SessionManager.h"

namespace Wt::session {

struct SessionManager::Impl {};

SessionManager::SessionManager(const config::ServerConfig&, log::Logger&, std::vector<EntryPoint>)
    : impl_(std::make_unique<Impl>()) {}
SessionManager::~SessionManager() = default;
http::Response SessionManager::handle(const http::Request&) {
  http::Response r;
  r.status = 503;
  r.set("Content-Type", "text/plain; charset=utf-8");
  r.body = "Sessions are not available yet.\n";
  return r;
}
void SessionManager::expireIdle() {}
void SessionManager::endAll() {}
std::size_t SessionManager::sessionCount() const { return 0; }

}  // namespace Wt::session
