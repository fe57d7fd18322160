#include "session/SessionManager.h"

#include <Wt/WApplication.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/intrusive/list.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "http/Path.h"
#include "render/WebRenderer.h"
#include "session/Form.h"
#include "session/SessionId.h"

namespace Wt::session {
namespace {

using Clock = std::chrono::steady_clock;
namespace bi = boost::intrusive;

constexpr std::size_t kMaxReportedMessage = 500;
// A page reports only scripts that fail to load; more than this is noise or abuse.
constexpr unsigned kReportsPerMinute = 10;
// Independent locks, so that new sessions on different threads rarely wait for each other,
// and small maps, so that growing one (a rehash under its lock) stays short at a million
// sessions.
constexpr int kShardBits = 10;  // the top bits of an id's hash
constexpr std::size_t kShards = std::size_t(1) << kShardBits;
// An expiry pass that ended this many sessions hands their memory back to the system.
constexpr std::size_t kTrimAfter = 1024;
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
constexpr char kRetryAfterSeconds[] = "10";

// One browser session, held in its shard. Its id is a secret: logs name it by its number.
// Every field is guarded by the shard's lock.
struct Session {
  bi::list_member_hook<bi::link_mode<bi::normal_link>> hook;  // in one of the shard's lists
  const std::string* id = nullptr;                            // the shard's key
  std::uint64_t number = 0;                                   // creation order
  Clock::rep lastAccess = 0;                                  // creation time while unconfirmed
  std::unique_ptr<WApplication> app;
  std::uint32_t reportMinute = 0;  // client reports counted in this minute
  std::uint16_t reports = 0;
  bool confirmed = false;
};

using SessionList =
    bi::list<Session, bi::member_hook<Session, decltype(Session::hook), &Session::hook>,
             bi::constant_time_size<false>>;

// A session out of the registry whose application is still to be deleted, outside any lock.
struct Ended {
  std::uint64_t number;
  std::unique_ptr<WApplication> app;
};

struct alignas(64) Shard {
  std::mutex mutex;
  std::unordered_map<std::string, Session> byId;
  // Both in the order of the time they hold, so expiry looks only at their fronts.
  SessionList unconfirmed;  // oldest created first
  SessionList confirmed;    // least recently used first
  // The number of the front of unconfirmed, kNone when empty: read without the lock to find
  // the oldest unconfirmed session of all shards.
  std::atomic<std::uint64_t> oldestUnconfirmed{kNone};

  void noteOldest() {
    oldestUnconfirmed.store(unconfirmed.empty() ? kNone : unconfirmed.front().number,
                            std::memory_order_relaxed);
  }

  Ended remove(Session& s) {
    (s.confirmed ? confirmed : unconfirmed).erase(SessionList::s_iterator_to(s));
    Ended ended{s.number, std::move(s.app)};
    byId.erase(byId.find(*s.id));  // found first: the key goes with the node
    return ended;
  }

  // A follow-up: the session is confirmed and the most recently used.
  void touch(Session& s, Clock::rep now) {
    s.lastAccess = now;
    if (s.confirmed) {
      confirmed.erase(SessionList::s_iterator_to(s));
    } else {
      const bool wasOldest = &unconfirmed.front() == &s;
      unconfirmed.erase(SessionList::s_iterator_to(s));
      s.confirmed = true;
      if (wasOldest) noteOldest();
    }
    confirmed.push_back(s);
  }
};

Clock::rep ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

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
        // An unconfirmed session never outlives a confirmed one.
        unconfirmedTimeout(std::chrono::seconds(
            std::min(config.settings.unconfirmedTimeout, config.settings.sessionTimeout))),
        maxSessions(static_cast<std::size_t>(std::max(1, config.settings.maxSessions))),
        idLength(static_cast<std::size_t>(std::max(16, config.settings.sessionIdLength))) {
    // Ping well within the timeout so an open page keeps its session.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count() / 3;
    keepAliveMs = static_cast<unsigned>(std::clamp<long long>(ms, 250, 24 * 3600 * 1000LL));
  }

  http::Response create(const EntryPoint& entry, const http::Request& request);
  http::Response followUp(const http::Request& request);
  bool reserveSlot();
  bool evictOldestUnconfirmed();
  void finish(std::vector<Ended>& ended, const char* why);
  // Takes out of each shard, under its lock, what take(shard, ended) removes, and ends it
  // outside the lock.
  template <class Take>
  void drain(Take take, const char* why);

  Shard& shardOf(const std::string& id) {
    // The top bits: a shard's map picks its buckets by the remainder of the same hash.
    const std::size_t hash = std::hash<std::string>{}(id);
    return shards[hash >> (std::numeric_limits<std::size_t>::digits - kShardBits)];
  }

  log::Logger& log;
  const std::vector<EntryPoint> entryPoints;
  const Clock::duration timeout;
  const Clock::duration unconfirmedTimeout;
  const std::size_t maxSessions;
  const std::size_t idLength;
  unsigned keepAliveMs = 0;
  std::atomic<std::uint64_t> nextNumber{0};
  // Sessions in the registry plus those being created: at most maxSessions.
  std::atomic<std::size_t> live{0};
  std::atomic<Clock::rep> lastRefusalWarning{0};  // 0: never

  // Never locked while application code runs.
  std::array<Shard, kShards> shards;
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
    // Tells what a GET would return without starting a session for it; the page's length
    // is not known without rendering one.
    http::Response r = pageResponse(std::string());
    r.lengthKnown = false;
    return r;
  }
  http::Response r = textResponse(405, "Method Not Allowed");
  r.set("Allow", "GET, HEAD, POST");
  return r;
}

bool SessionManager::Impl::reserveSlot() {
  if (live.fetch_add(1, std::memory_order_acq_rel) < maxSessions) return true;
  if (evictOldestUnconfirmed()) return true;  // its slot is ours
  live.fetch_sub(1, std::memory_order_acq_rel);
  // One line a minute at most, however many visitors are refused.
  const Clock::rep now = ticks(Clock::now());
  Clock::rep last = lastRefusalWarning.load(std::memory_order_relaxed);
  const Clock::rep minute =
      std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)).count();
  if ((last == 0 || now - last >= minute) && lastRefusalWarning.compare_exchange_strong(last, now))
    log.warning("Session limit of " + std::to_string(maxSessions) +
                " reached, every session confirmed: new sessions are refused");
  return false;
}

bool SessionManager::Impl::evictOldestUnconfirmed() {
  // Another thread may take the one found first: that is progress, so look again, until no
  // shard has an unconfirmed session left.
  for (;;) {
    Shard* oldest = nullptr;
    std::uint64_t oldestNumber = kNone;
    for (Shard& shard : shards) {
      const std::uint64_t n = shard.oldestUnconfirmed.load(std::memory_order_relaxed);
      if (n < oldestNumber) {
        oldestNumber = n;
        oldest = &shard;
      }
    }
    if (!oldest) return false;
    std::vector<Ended> ended;
    {
      std::lock_guard<std::mutex> lock(oldest->mutex);
      if (oldest->unconfirmed.empty()) continue;
      ended.push_back(oldest->remove(oldest->unconfirmed.front()));
      oldest->noteOldest();
    }
    finish(ended, "ended to make room");
    return true;
  }
}

http::Response SessionManager::Impl::create(const EntryPoint& entry, const http::Request& request) {
  if (!reserveSlot()) {
    http::Response r = textResponse(503, "Service Unavailable");
    r.set("Retry-After", kRetryAfterSeconds);
    return r;
  }
  const std::uint64_t number = ++nextNumber;
  const auto fail = [&](const std::string& what) {
    live.fetch_sub(1, std::memory_order_acq_rel);
    log.error("session " + std::to_string(number) + ": " + what);
    return textResponse(500, "Internal Server Error");
  };

  std::string id;
  std::unique_ptr<WApplication> app;
  std::string page;
  try {
    const WEnvironment environment(entry.path, request.clientAddress, request.headers,
                                   parseForm(request.query), request.secure);
    id = newSessionId(idLength);
    app.reset(entry.creator(environment));
    if (!app) throw std::runtime_error("the application creator returned no application");
    WebRenderer::PageOptions options;
    options.deploymentPath = entry.path;
    options.sessionId = id;
    options.keepAliveMs = keepAliveMs;
    page = WebRenderer::renderPage(*app, options);
  } catch (const std::exception& e) {
    return fail(std::string("could not create the application: ") + e.what());
  } catch (...) {
    return fail("could not create the application: unknown exception");
  }

  Shard& shard = shardOf(id);
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    const auto [it, inserted] = shard.byId.try_emplace(id);
    if (inserted) {
      Session& s = it->second;
      s.id = &it->first;
      s.number = number;
      s.lastAccess = ticks(Clock::now());
      s.app = std::move(app);
      if (shard.unconfirmed.empty())
        shard.oldestUnconfirmed.store(number, std::memory_order_relaxed);
      shard.unconfirmed.push_back(s);
    }
  }
  // A collision of 16 or more random characters is not expected; refuse rather than mix.
  if (app) {
    app.reset();
    return fail("session id collision");
  }
  if (log.enabled(log::Level::Debug))
    log.debug("session " + std::to_string(number) + ": created for " + request.clientAddress);
  return pageResponse(std::move(page));
}

http::Response SessionManager::Impl::followUp(const http::Request& request) {
  const FormValues query = parseForm(request.query);
  const FormValues body = parseForm(request.body);
  const std::string kind = formValue(query, "request");
  const std::string id = formValue(body, "wtd");
  if ((kind != "ping" && kind != "jserror") || id.empty()) return textResponse(400, "Bad Request");

  std::uint64_t number = 0;
  unsigned reports = 0;
  {
    Shard& shard = shardOf(id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    const auto it = shard.byId.find(id);
    if (it == shard.byId.end()) return textResponse(404, "Unknown or expired session");
    Session& s = it->second;
    const Clock::time_point now = Clock::now();
    shard.touch(s, ticks(now));
    number = s.number;
    if (kind == "jserror") {
      const auto minute = static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::minutes>(now.time_since_epoch()).count());
      if (s.reportMinute != minute) {
        s.reportMinute = minute;
        s.reports = 0;
      }
      if (s.reports <= kReportsPerMinute + 1) ++s.reports;  // counts no further than it tells
      reports = s.reports;
    }
  }
  if (reports == 0) return textResponse(200, "OK");

  // Logged outside the shard's lock; a page that reports more than the limit is cut off
  // until the next minute, with one line that says so.
  const std::string label = "session " + std::to_string(number);
  if (reports <= kReportsPerMinute) {
    std::string message = formValue(body, "msg");
    if (message.size() > kMaxReportedMessage) message.resize(kMaxReportedMessage);
    log.error(label + ": client reported: " + message);
  } else if (reports == kReportsPerMinute + 1) {
    log.warning(label + ": more than " + std::to_string(kReportsPerMinute) +
                " client reports in a minute; the rest of this minute's are not logged");
  }
  return textResponse(200, "OK");
}

void SessionManager::Impl::finish(std::vector<Ended>& ended, const char* why) {
  const bool logged = log.enabled(log::Level::Debug);
  for (Ended& e : ended) {
    // Deleted outside every lock: it is out of the registry, so no request can reach it.
    e.app.reset();
    if (logged) log.debug("session " + std::to_string(e.number) + ": " + why);
  }
}

void SessionManager::expireIdle() { expireIdle(Clock::now()); }

template <class Take>
void SessionManager::Impl::drain(Take take, const char* why) {
  std::size_t total = 0;
  std::vector<Ended> ended;
  for (Shard& shard : shards) {
    {
      std::lock_guard<std::mutex> lock(shard.mutex);
      take(shard, ended);
      shard.noteOldest();
    }
    live.fetch_sub(ended.size(), std::memory_order_acq_rel);
    finish(ended, why);
    total += ended.size();
    ended.clear();
  }
  // The heap keeps freed pages otherwise, and a flood's worth of sessions is a lot of them.
  if (total >= kTrimAfter) malloc_trim(0);
}

void SessionManager::expireIdle(Clock::time_point now) {
  const Clock::rep deadline = ticks(now - impl_->timeout);
  const Clock::rep unconfirmedDeadline = ticks(now - impl_->unconfirmedTimeout);
  impl_->drain(
      [&](Shard& shard, std::vector<Ended>& ended) {
        while (!shard.confirmed.empty() && shard.confirmed.front().lastAccess < deadline)
          ended.push_back(shard.remove(shard.confirmed.front()));
        while (!shard.unconfirmed.empty() &&
               shard.unconfirmed.front().lastAccess < unconfirmedDeadline)
          ended.push_back(shard.remove(shard.unconfirmed.front()));
      },
      "expired");
}

void SessionManager::endAll() {
  impl_->drain(
      [](Shard& shard, std::vector<Ended>& ended) {
        shard.unconfirmed.clear();
        shard.confirmed.clear();
        for (auto& [id, s] : shard.byId) ended.push_back({s.number, std::move(s.app)});
        shard.byId.clear();
      },
      "ended");
}

std::size_t SessionManager::sessionCount() const {
  std::size_t n = 0;
  for (Shard& shard : impl_->shards) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    n += shard.byId.size();
  }
  return n;
}

}  // namespace Wt::session
