#include "session/SessionManager.h"

#include <Wt/WApplication.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "http/Path.h"
#include "render/WebRenderer.h"
#include "session/Form.h"
#include "session/SessionId.h"

namespace Wt::session {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxReportedMessage = 500;

// One browser session. Its id is a secret: logs name it by its number.
struct Session {
  std::uint64_t number = 0;
  std::string id;
  std::atomic<Clock::rep> lastAccess{0};
  std::mutex mutex;                   // the session's work runs one request at a time
  std::unique_ptr<WApplication> app;  // null once the session has ended
};

http::Response textResponse(int status, const std::string& text) {
  http::Response r;
  r.status = status;
  r.set("Content-Type", "text/plain; charset=utf-8");
  r.set("Cache-Control", "no-store");
  r.body = text + "\n";
  return r;
}

// A page is never cached: it carries its session's secret.
http::Response pageResponse(std::string page) {
  http::Response r;
  r.set("Content-Type", "text/html; charset=utf-8");
  r.set("Cache-Control", "no-store");
  r.body = std::move(page);
  return r;
}

// The entry point that serves a path: at or below its own path, the longest that matches.
const EntryPoint* findEntryPoint(const std::vector<EntryPoint>& entryPoints,
                                 const std::string& path) {
  const EntryPoint* best = nullptr;
  for (const EntryPoint& e : entryPoints)
    if (http::isAtOrBelow(path, e.path) && (!best || e.path.size() > best->path.size())) best = &e;
  return best;
}

}  // namespace

struct SessionManager::Impl {
  Impl(const config::ServerConfig& config, log::Logger& log, std::vector<EntryPoint> entryPoints)
      : log(log),
        entryPoints(std::move(entryPoints)),
        timeout(std::chrono::seconds(config.settings.sessionTimeout)),
        idLength(static_cast<std::size_t>(std::max(16, config.settings.sessionIdLength))) {
    // Ping well within the timeout so an open page keeps its session.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count() / 3;
    keepAliveMs = static_cast<unsigned>(std::clamp<long long>(ms, 250, 24 * 3600 * 1000LL));
  }

  http::Response create(const EntryPoint& entry, const http::Request& request);
  http::Response followUp(const http::Request& request);
  void end(Session& session, const char* why);
  std::shared_ptr<Session> find(const std::string& id) const;

  log::Logger& log;
  const std::vector<EntryPoint> entryPoints;
  const Clock::duration timeout;
  const std::size_t idLength;
  unsigned keepAliveMs = 0;
  std::atomic<std::uint64_t> nextNumber{0};

  mutable std::mutex mutex;  // guards sessions; never held while application code runs
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions;
};

SessionManager::SessionManager(const config::ServerConfig& config, log::Logger& log,
                               std::vector<EntryPoint> entryPoints)
    : impl_(std::make_unique<Impl>(config, log, std::move(entryPoints))) {}

SessionManager::~SessionManager() { endAll(); }

http::Response SessionManager::handle(const http::Request& request) {
  const EntryPoint* entry = findEntryPoint(impl_->entryPoints, request.path);
  // Browsers ask for an icon with every page; that must not start a session of its own.
  if (!entry || request.path == "/favicon.ico") return textResponse(404, "Not Found");
  if (request.method == "GET") return impl_->create(*entry, request);
  if (request.method == "POST") return impl_->followUp(request);
  if (request.method == "HEAD") {
    // Tells what a GET would return without starting a session for it.
    return pageResponse(std::string());
  }
  http::Response r = textResponse(405, "Method Not Allowed");
  r.set("Allow", "GET, HEAD, POST");
  return r;
}

http::Response SessionManager::Impl::create(const EntryPoint& entry, const http::Request& request) {
  auto session = std::make_shared<Session>();
  session->number = ++nextNumber;
  const std::string label = "session " + std::to_string(session->number);

  const WEnvironment environment(entry.path, request.clientAddress, request.headers,
                                 parseForm(request.query), request.secure);
  std::string page;
  try {
    session->id = newSessionId(idLength);
    std::unique_ptr<WApplication> app(entry.creator(environment));
    if (!app) throw std::runtime_error("the application creator returned no application");
    WebRenderer::PageOptions options;
    options.deploymentPath = entry.path;
    options.sessionId = session->id;
    options.keepAliveMs = keepAliveMs;
    page = WebRenderer::renderPage(*app, options);
    session->app = std::move(app);
  } catch (const std::exception& e) {
    log.error(label + ": could not create the application: " + e.what());
    return textResponse(500, "Internal Server Error");
  } catch (...) {
    log.error(label + ": could not create the application: unknown exception");
    return textResponse(500, "Internal Server Error");
  }

  session->lastAccess = Clock::now().time_since_epoch().count();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A collision of 16 or more random characters is not expected; refuse rather than mix.
    if (!sessions.emplace(session->id, session).second) {
      log.error(label + ": session id collision");
      end(*session, "discarded");
      return textResponse(500, "Internal Server Error");
    }
  }
  log.info(label + ": created for " + request.clientAddress);

  return pageResponse(std::move(page));
}

http::Response SessionManager::Impl::followUp(const http::Request& request) {
  const FormValues query = parseForm(request.query);
  const FormValues body = parseForm(request.body);
  const std::string kind = formValue(query, "request");
  const std::string id = formValue(body, "wtd");
  if ((kind != "ping" && kind != "jserror") || id.empty()) return textResponse(400, "Bad Request");

  const std::shared_ptr<Session> session = find(id);
  if (!session) return textResponse(404, "Unknown or expired session");
  std::lock_guard<std::mutex> lock(session->mutex);
  if (!session->app) return textResponse(404, "Unknown or expired session");
  session->lastAccess = Clock::now().time_since_epoch().count();
  if (kind == "jserror") {
    std::string message = formValue(body, "msg");
    if (message.size() > kMaxReportedMessage) message.resize(kMaxReportedMessage);
    log.error("session " + std::to_string(session->number) + ": client reported: " + message);
  }
  return textResponse(200, "OK");
}

std::shared_ptr<Session> SessionManager::Impl::find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = sessions.find(id);
  return it == sessions.end() ? nullptr : it->second;
}

void SessionManager::Impl::end(Session& session, const char* why) {
  std::unique_ptr<WApplication> app;
  {
    std::lock_guard<std::mutex> lock(session.mutex);
    app = std::move(session.app);
  }
  if (!app) return;
  // Deleted outside the session's lock is fine: it is out of the registry and app is null,
  // so no request can reach the application any more.
  app.reset();
  log.info("session " + std::to_string(session.number) + ": " + why);
}

void SessionManager::expireIdle() {
  const Clock::rep deadline = (Clock::now() - impl_->timeout).time_since_epoch().count();
  std::vector<std::shared_ptr<Session>> idle;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto it = impl_->sessions.begin(); it != impl_->sessions.end();) {
      if (it->second->lastAccess.load() < deadline) {
        idle.push_back(std::move(it->second));
        it = impl_->sessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& session : idle) impl_->end(*session, "expired");
}

void SessionManager::endAll() {
  std::unordered_map<std::string, std::shared_ptr<Session>> all;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    all.swap(impl_->sessions);
  }
  for (const auto& entry : all) impl_->end(*entry.second, "ended");
}

std::size_t SessionManager::sessionCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->sessions.size();
}

}  // namespace Wt::session
