/*
 * Runs the server's lifecycle. setServerConfiguration must come before start, which throws
 * otherwise; it parses the configuration and applies its log settings. start builds a session
 * manager and an HTTP server that hands every request to it, and it stores both only once the
 * server is listening. stop and the destructor take them down in reverse order.
 */
#include <Wt/WServer.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "config/ServerConfig.h"
#include "http/HttpServer.h"
#include "log/Logger.h"
#include "session/SessionManager.h"

namespace Wt {

struct WServer::Impl {
  std::string applicationPath;
  std::string wtConfigurationFile;
  std::optional<config::ServerConfig> config;
  std::vector<session::EntryPoint> entryPoints;
  log::Logger log;
  // Declared before http so that it outlives the connections that call it.
  std::unique_ptr<session::SessionManager> sessions;
  std::unique_ptr<http::HttpServer> http;
};

WServer::WServer(const std::string& applicationPath, const std::string& wtConfigurationFile)
    : impl_(std::make_unique<Impl>()) {
  impl_->applicationPath = applicationPath;
  impl_->wtConfigurationFile = wtConfigurationFile;
}

WServer::~WServer() { stop(); }

void WServer::setServerConfiguration(int argc, char* argv[],
                                     const std::string& serverConfigurationFile) {
  config::ServerConfig parsed = config::parseServerConfiguration(config::systemParseContext(
      argc, argv, serverConfigurationFile, impl_->applicationPath, impl_->wtConfigurationFile));
  // If setFile throws, the log levels have already changed but the stored configuration stays as
  // it was.
  impl_->log.configure(parsed.settings.logConfig);
  impl_->log.setFile(parsed.settings.logFile);
  impl_->config = std::move(parsed);
}

void WServer::addEntryPoint(EntryPointType /*type*/, ApplicationCreator callback,
                            const std::string& path, const std::string& /*favicon*/) {
  // An empty path is allowed; start replaces it with the configured deploy path.
  if (!path.empty() && path.front() != '/')
    throw Exception("Entry point path '" + path + "' does not start with '/'");
  impl_->entryPoints.push_back({path, std::move(callback)});
}

bool WServer::start() {
  if (isRunning()) return false;
  if (!impl_->config) throw Exception("The server is not configured");
  const config::ServerConfig& config = *impl_->config;

  // Filled into a copy, so the stored entry points keep their empty paths for a later start.
  std::vector<session::EntryPoint> entryPoints = impl_->entryPoints;
  for (session::EntryPoint& e : entryPoints)
    if (e.path.empty()) e.path = config.options.deployPath;

  auto sessions = std::make_unique<session::SessionManager>(config, impl_->log, entryPoints);
  session::SessionManager* s = sessions.get();
  auto http = std::make_unique<http::HttpServer>(
      config, impl_->log, [s](const http::Request& request) { return s->handle(request); });
  // The locals are still the only owners here, so a throw leaves the server not running.
  http->start();  // throws, and then leaves nothing running

  // Check often enough that a session ends close to its timeout, the unconfirmed one too.
  const auto timeout = std::chrono::seconds(
      std::max(1, std::min(config.settings.sessionTimeout, config.settings.unconfirmedTimeout)));
  // For example, a 600 s timeout with 60 s unconfirmed gives 60 s, then 6 s, capped at 5 s; with
  // both set to 1 s the interval is 100 ms.
  http->every(std::max(std::chrono::milliseconds(100),
                       std::min<std::chrono::milliseconds>(timeout / 10, std::chrono::seconds(5))),
              [s] { s->expireIdle(); });

  impl_->sessions = std::move(sessions);
  impl_->http = std::move(http);
  return true;
}

void WServer::stop() {
  if (!isRunning()) return;
  impl_->log.info("Shutdown: stopping the server");
  // Stopping HTTP first means no request reaches a session while endAll ends them.
  impl_->http->stop();
  impl_->sessions->endAll();
  impl_->http.reset();
  impl_->sessions.reset();
  impl_->log.info("Shutdown: done");
}

bool WServer::isRunning() const { return impl_->http && impl_->http->isRunning(); }

int WServer::httpPort() const { return impl_->http ? impl_->http->httpPort() : 0; }

int WServer::httpsPort() const { return impl_->http ? impl_->http->httpsPort() : 0; }

}  // namespace Wt
