// Sessions at the entry point: creation, follow-up requests, failures and expiry, driven
// through the request handler without sockets.
#include <Wt/WApplication.h>
#include <Wt/WContainerWidget.h>
#include <Wt/WServer.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "config/AppSettings.h"
#include "session/Form.h"
#include "session/SessionId.h"
#include "session/SessionManager.h"
#include "session/SessionSupport.h"
#include "support/TestSupport.h"

namespace {

using Wt::http::Request;
using Wt::http::Response;

using namespace sessiontest;

Request get(const std::string& path, const std::string& query = "") {
  Request r;
  r.method = "GET";
  r.path = path;
  r.target = path + (query.empty() ? "" : "?" + query);
  r.query = query;
  r.clientAddress = "127.0.0.1";
  return r;
}

// The request kind travels in the query of "/", and the session id and any message travel as a
// form body, as in "wtd=<id>&msg=x".
Request post(const std::string& kind, const std::string& body) {
  Request r = get("/", "request=" + kind);
  r.method = "POST";
  r.body = body;
  return r;
}

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // created and destroyed are counters shared by every test in the process, so they are reset
    // here; otherwise a test would see counts left over from earlier tests.
    created = destroyed = 0;
    log.setFile(logPath);
  }

  std::unique_ptr<Wt::session::SessionManager> manager(Wt::ApplicationCreator creator,
                                                       std::string path = "/") {
    // The manager reads config when it is built, so a test must change config.settings before
    // calling manager(). As a local unique_ptr it goes away at the end of the test body, before
    // the fixture's logger and folder.
    return std::make_unique<Wt::session::SessionManager>(
        config, log, std::vector<Wt::session::EntryPoint>{{path, std::move(creator)}});
  }

  // The whole file is read again on each call, so the result also holds lines written by earlier
  // steps of the same test.
  std::string logText() const { return testsupport::readFile(logPath); }

  testsupport::TempDir dir;  // outlives the logger's open file
  // This initializer depends on dir already existing, which is why dir is declared first.
  const std::string logPath = dir.path() + "/server.log";
  Wt::config::ServerConfig config;
  Wt::log::Logger log;
};

TEST_F(Sessions, GetStartsASessionWithThePage) {
  auto m = manager(createCounted);
  const Response r = m->handle(get("/"));
  EXPECT_EQ(r.status, 200);
  bool html = false, noStore = false;
  // The headers are a list of pairs, so each expected header is matched exactly, name and value,
  // with case respected.
  for (const auto& [name, value] : r.headers) {
    html = html || (name == "Content-Type" && value == "text/html; charset=utf-8");
    noStore = noStore || (name == "Cache-Control" && value == "no-store");
  }
  EXPECT_TRUE(html);
  EXPECT_TRUE(noStore);
  EXPECT_FALSE(containerIdOf(r.body).empty()) << r.body;
  // Sixteen is the id length, and sessionIdOf only finds ids made of letters and digits.
  EXPECT_EQ(sessionIdOf(r.body).size(), 16u);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(m->sessionCount(), 1u);
  // Reloading the page is a new session.
  m->handle(get("/"));
  EXPECT_EQ(created, 2);
  EXPECT_EQ(m->sessionCount(), 2u);
}

TEST_F(Sessions, FollowUpsReachTheirSessionWithoutCreating) {
  auto m = manager(createCounted);
  const std::string id = sessionIdOf(m->handle(get("/")).body);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(m->handle(post("ping", "wtd=" + id)).status, 200);
  // msg is form-encoded: "+" becomes a space and "%0A" a newline, which the log must show escaped
  // as \x0a.
  EXPECT_EQ(m->handle(post("jserror", "wtd=" + id + "&msg=failed+to+load%0Ascript")).status, 200);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(m->sessionCount(), 1u);
  const std::string text = logText();
  // The report is logged on one line, without the secret id.
  EXPECT_NE(text.find("client reported: failed to load\\x0ascript"), std::string::npos) << text;
  EXPECT_EQ(text.find(id), std::string::npos) << text;
}

// An id made of valid characters but matching no session gives 404, and so does the real id
// without its first character. A ping with no wtd, and an unknown request kind, each give 400.
TEST_F(Sessions, RefusedFollowUps) {
  auto m = manager(createCounted);
  const std::string id = sessionIdOf(m->handle(get("/")).body);
  struct {
    Request request;
    int status;
  } cases[] = {
      {post("ping", "wtd=unknownunknown00"), 404},
      {post("ping", "wtd=" + id.substr(1)), 404},
      {post("ping", ""), 400},
      {post("other", "wtd=" + id), 400},
      {get("/elsewhere"), 200},  // below "/" is the entry point too
  };
  for (const auto& c : cases)
    EXPECT_EQ(m->handle(c.request).status, c.status) << c.request.target << " " << c.request.body;
  Request put = get("/");
  put.method = "PUT";
  EXPECT_EQ(m->handle(put).status, 405);
  // Two applications were built: the first page and the GET of "/elsewhere". The refused
  // follow-ups and the PUT build none.
  EXPECT_EQ(created, 2);
}

TEST_F(Sessions, PathsOutsideTheEntryPoint) {
  auto m = manager(createCounted, "/app");
  struct {
    const char* path;
    int status;
  } cases[] = {{"/app", 200}, {"/app/", 200}, {"/app/x", 200}, {"/apple", 404}, {"/", 404}};
  for (const auto& c : cases) EXPECT_EQ(m->handle(get(c.path)).status, c.status) << c.path;
}

TEST_F(Sessions, FaviconStartsNoSession) {
  auto m = manager(createCounted);
  // "/favicon.ico" lies below the entry point "/", yet the test expects 404 and no application
  // built.
  EXPECT_EQ(m->handle(get("/favicon.ico")).status, 404);
  EXPECT_EQ(created, 0);
}

TEST_F(Sessions, HeadStartsNoSession) {
  auto m = manager(createCounted);
  Request head = get("/");
  head.method = "HEAD";
  const Response r = m->handle(head);
  EXPECT_EQ(r.status, 200);
  // A GET would send a whole page: no length of 0 may be claimed for it.
  EXPECT_FALSE(r.lengthKnown);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(m->sessionCount(), 0u);
}

// Each case makes the creator fail in its own way. The manager must answer 500, keep no session,
// and log a message naming the failure, such as what() ("boom") for a std exception.
TEST_F(Sessions, FailingCreatorGives500AndTheNextSessionWorks) {
  struct {
    const char* name;
    Wt::ApplicationCreator creator;
    const char* logged;
  } cases[] = {
      {"std exception",
       [](const Wt::WEnvironment&) -> Wt::WApplication* { throw std::runtime_error("boom"); },
       "could not create the application: boom"},
      {"allocation failure",
       [](const Wt::WEnvironment&) -> Wt::WApplication* { throw std::bad_alloc(); },
       "could not create the application: std::bad_alloc"},
      {"not a std exception", [](const Wt::WEnvironment&) -> Wt::WApplication* { throw 42; },
       "unknown exception"},
      {"null", [](const Wt::WEnvironment&) -> Wt::WApplication* { return nullptr; },
       "returned no application"},
  };
  for (const auto& c : cases) {
    bool fail = true;
    // fail is captured by reference, so clearing it after the first request makes the same
    // manager's creator build a working application for the second.
    auto m = manager([&](const Wt::WEnvironment& env) -> Wt::WApplication* {
      return fail ? c.creator(env) : createCounted(env);
    });
    EXPECT_EQ(m->handle(get("/")).status, 500) << c.name;
    EXPECT_EQ(m->sessionCount(), 0u) << c.name;
    // All cases write to the same log file, so each case looks for a message that no other case
    // writes.
    EXPECT_NE(logText().find(c.logged), std::string::npos) << c.name << "\n" << logText();
    fail = false;
    EXPECT_EQ(m->handle(get("/")).status, 200) << c.name;
    EXPECT_EQ(m->sessionCount(), 1u) << c.name;
  }
}

TEST_F(Sessions, IdleSessionExpiresAndItsApplicationIsDeleted) {
  config.settings.sessionTimeout = 1;
  auto m = manager(createCounted);
  const std::string idle = sessionIdOf(m->handle(get("/")).body);
  // Run right away, expiry must end nothing, because less than the one-second timeout has passed.
  m->expireIdle();
  EXPECT_EQ(destroyed, 0) << "ended before its timeout";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polling up to a 20-second deadline, instead of one fixed sleep, lets a slow machine pass
  // without making a fast one wait.
  while (destroyed == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m->expireIdle();
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(m->sessionCount(), 0u);
  EXPECT_EQ(m->handle(post("ping", "wtd=" + idle)).status, 404);
}

TEST_F(Sessions, UnconfirmedSessionEndsSoonConfirmedOneLivesForTheTimeout) {
  config.settings.sessionTimeout = 600;
  config.settings.unconfirmedTimeout = 30;
  auto m = manager(createCounted);
  // start comes before the three creations, so start + 29 s is under 30 s after each of them.
  // start + 31 s is past 30 s only if the creations took under a second.
  const auto start = std::chrono::steady_clock::now();
  const std::string unconfirmed = sessionIdOf(m->handle(get("/")).body);
  const std::string confirmed = sessionIdOf(m->handle(get("/")).body);
  const std::string reported = sessionIdOf(m->handle(get("/")).body);
  ASSERT_EQ(m->handle(post("ping", "wtd=" + confirmed)).status, 200);
  // Any follow-up confirms, a report too.
  ASSERT_EQ(m->handle(post("jserror", "wtd=" + reported + "&msg=x")).status, 200);

  m->expireIdle(start + std::chrono::seconds(29));
  EXPECT_EQ(destroyed, 0);
  // Only the session that never had a follow-up ends at 31 s. The other two were confirmed, so the
  // 600-second timeout covers them.
  m->expireIdle(start + std::chrono::seconds(31));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(m->handle(post("ping", "wtd=" + unconfirmed)).status, 404);
  EXPECT_EQ(m->sessionCount(), 2u);

  // These times are taken from now, after the follow-ups. At +601 s both confirmed sessions end,
  // which brings destroyed to 3.
  m->expireIdle(std::chrono::steady_clock::now() + std::chrono::seconds(599));
  EXPECT_EQ(destroyed, 1);
  m->expireIdle(std::chrono::steady_clock::now() + std::chrono::seconds(601));
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(m->sessionCount(), 0u);
}

// A follow-up restarts the timeout: of sessions created in turn, those pinged again later
// outlive the others, wherever they were created.
TEST_F(Sessions, EachFollowUpRestartsTheTimeout) {
  config.settings.sessionTimeout = 1;
  auto m = manager(createCounted);
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(sessionIdOf(m->handle(get("/")).body));
    // Each session is pinged right after it is created, so all twenty are confirmed and fall under
    // the one-second timeout.
    ASSERT_EQ(m->handle(post("ping", "wtd=" + ids.back())).status, 200);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // After 600 ms the ten odd-indexed sessions are pinged again.
  for (std::size_t i = 1; i < ids.size(); i += 2)
    ASSERT_EQ(m->handle(post("ping", "wtd=" + ids[i])).status, 200);
  // Half a second on: the first pings are past the timeout, the second ones are not.
  m->expireIdle(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
  // At now + 500 ms, the even ones were last seen about 1.1 s earlier, past the timeout, and the
  // odd ones about 0.5 s earlier. So exactly 10 end.
  EXPECT_EQ(destroyed, 10);
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(m->handle(post("ping", "wtd=" + ids[i])).status, i % 2 ? 200 : 404) << i;
}

// At the limit the oldest unconfirmed session makes room; confirmed ones are never taken,
// and when all are confirmed a new visitor is told to come back.
TEST_F(Sessions, SessionLimitEndsTheOldestUnconfirmedThenRefuses) {
  config.settings.maxSessions = 3;
  auto m = manager(createCounted);
  const auto open = [&] { return sessionIdOf(m->handle(get("/")).body); };
  const auto ping = [&](const std::string& id) {
    return m->handle(post("ping", "wtd=" + id)).status;
  };
  // a, b and c fill the limit of 3, and b is confirmed. Opening d ends a, and opening e ends c.
  // After d and e are pinged, b, d and e are all confirmed, so the next visitor gets 503.
  const std::string a = open(), b = open(), c = open();
  ASSERT_EQ(ping(b), 200);
  const std::string d = open();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(m->sessionCount(), 3u);
  EXPECT_EQ(ping(a), 404) << "the oldest unconfirmed one made room";
  const std::string e = open();  // c is the oldest unconfirmed now
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(ping(c), 404);
  ASSERT_EQ(ping(d), 200);
  ASSERT_EQ(ping(e), 200);

  const Response refused = m->handle(get("/"));
  EXPECT_EQ(refused.status, 503);
  EXPECT_FALSE(refused.header("Retry-After").empty());
  EXPECT_EQ(refused.header("Cache-Control"), "no-store");
  // Five applications were built, a to e.
  EXPECT_EQ(created, 5) << "no application is built for a refused visitor";
  for (const std::string& id : {b, d, e}) EXPECT_EQ(ping(id), 200);
  EXPECT_NE(logText().find("Session limit of 3 reached"), std::string::npos) << logText();

  // Once one has ended, there is room again.
  m->expireIdle(std::chrono::steady_clock::now() + std::chrono::hours(1));
  EXPECT_EQ(m->handle(get("/")).status, 200);
}

// Many threads at the limit: the count never passes it and confirmed sessions all survive.
TEST_F(Sessions, ConcurrentCreationsAtTheLimitKeepConfirmedSessions) {
  config.settings.maxSessions = 20;
  auto m = manager(createCounted);
  std::vector<std::string> kept;
  for (int i = 0; i < 10; ++i) {
    kept.push_back(sessionIdOf(m->handle(get("/")).body));
    ASSERT_EQ(m->handle(post("ping", "wtd=" + kept.back())).status, 200);
  }
  // Pings of the kept sessions run among the creations.
  std::atomic<int> calls{0}, ok{0}, other{0}, pingsOk{0};
  // 8 threads × 60 calls give 480 calls, numbered 0 to 479. Every sixth call (call % 6 == 0) pings
  // a kept session, chosen in turn by call / 6: 80 pings. The other 400 are new visitors.
  fetchConcurrently(8, 60, [&] {
    const int call = calls++;
    if (call % 6 == 0) {
      const std::string& id = kept[static_cast<std::size_t>(call / 6) % kept.size()];
      if (m->handle(post("ping", "wtd=" + id)).status == 200) ++pingsOk;
    } else {
      (m->handle(get("/")).status == 200 ? ok : other)++;
    }
    // The pages are not needed; these empty strings only fill the vector that fetchConcurrently
    // returns.
    return std::string();
  });
  EXPECT_EQ(ok, 400);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(pingsOk, 80);
  // After 400 creations the manager is at its limit of 20: the ten kept sessions plus ten others.
  EXPECT_EQ(m->sessionCount(), 20u);
  for (const std::string& id : kept) EXPECT_EQ(m->handle(post("ping", "wtd=" + id)).status, 200);
}

// A page may report its failures, but not fill the log.
TEST_F(Sessions, ClientReportsAreRateLimitedPerSession) {
  auto m = manager(createCounted);
  const std::string noisy = sessionIdOf(m->handle(get("/")).body);
  const std::string quiet = sessionIdOf(m->handle(get("/")).body);
  // The noisy session sends 100 reports. The log must hold between 1 and 10 of them plus a note
  // about the rate. The quiet session's single report must still appear, so the limit applies to
  // each session on its own.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(m->handle(post("jserror", "wtd=" + noisy + "&msg=noisy")).status, 200);
  ASSERT_EQ(m->handle(post("jserror", "wtd=" + quiet + "&msg=quiet")).status, 200);
  const std::string text = logText();
  int noisyLines = 0;
  // Each search starts one character past the last match, which counts every occurrence once.
  for (std::size_t at = text.find("client reported: noisy"); at != std::string::npos;
       at = text.find("client reported: noisy", at + 1))
    ++noisyLines;
  EXPECT_GE(noisyLines, 1);
  EXPECT_LE(noisyLines, 10);
  EXPECT_NE(text.find("client reports in a minute"), std::string::npos) << text;
  EXPECT_NE(text.find("client reported: quiet"), std::string::npos) << text;
}

// At the default level a session's life writes nothing: a flood of visitors costs no lines.
TEST_F(Sessions, SessionLifeIsNotLoggedAboveDebug) {
  config.settings.sessionTimeout = 1;
  // With debug messages turned off, none of the steps below may write a line: three creations, a
  // ping, an expiry and endAll.
  log.configure("* -debug");
  auto m = manager(createCounted);
  const std::string id = sessionIdOf(m->handle(get("/")).body);
  m->handle(get("/"));
  m->handle(post("ping", "wtd=" + id));
  m->expireIdle(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  m->handle(get("/"));
  m->endAll();
  // destroyed counts every application ended, by expiry or by endAll: all three are gone.
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(logText(), "");
  // At debug the same life is told.
  log.configure("*");
  m->handle(get("/"));
  m->endAll();
  EXPECT_NE(logText().find("created for 127.0.0.1"), std::string::npos) << logText();
  EXPECT_NE(logText().find(": ended"), std::string::npos) << logText();
}

TEST_F(Sessions, EndAllDeletesEveryApplication) {
  auto m = manager(createCounted);
  for (int i = 0; i < 3; ++i) m->handle(get("/"));
  m->endAll();
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(m->sessionCount(), 0u);
}

// Sessions that start at the same moment each get the application built by their own call.
TEST_F(Sessions, ConcurrentCreationsGetTheirOwnApplications) {
  auto m = manager(createCounted);
  constexpr int kThreads = 8, kEach = 10;
  // 8 threads × 10 pages give 80 pages. expectOwnSessions requires 80 distinct, non-empty
  // container ids and session ids, so no two concurrent requests received the same application.
  const std::vector<std::string> pages =
      fetchConcurrently(kThreads, kEach, [&] { return m->handle(get("/")).body; });
  expectOwnSessions(pages);
  EXPECT_EQ(created, kThreads * kEach);
  EXPECT_EQ(m->sessionCount(), pages.size());
}

TEST(SessionSettings, UnconfirmedTimeoutAndLimitFromTheConfigurationFile) {
  // parse wraps the given elements in a whole configuration document, so each case changes only
  // the session-management part.
  const auto parse = [](const std::string& management) {
    return Wt::config::parseAppSettings(
        "<server><application-settings location=\"*\"><session-management>" + management +
            "</session-management></application-settings></server>",
        "wt_config.xml", "/app");
  };
  const Wt::config::AppSettings defaults = parse("");
  // With no elements the defaults apply: an unconfirmed timeout of 30 and a limit between 1000 and
  // 100000.
  EXPECT_EQ(defaults.unconfirmedTimeout, 30);
  EXPECT_GE(defaults.maxSessions, 1000);
  EXPECT_LE(defaults.maxSessions, 100000);
  const Wt::config::AppSettings set =
      parse("<unconfirmed-timeout>5</unconfirmed-timeout><max-sessions>200</max-sessions>");
  EXPECT_EQ(set.unconfirmedTimeout, 5);
  EXPECT_EQ(set.maxSessions, 200);
  // Zero, a word and a negative number must each throw WServer::Exception saying "must be a whole
  // number". If parse returns instead, ADD_FAILURE records the case.
  for (const char* bad : {"<max-sessions>0</max-sessions>", "<max-sessions>many</max-sessions>",
                          "<unconfirmed-timeout>-1</unconfirmed-timeout>"}) {
    try {
      parse(bad);
      ADD_FAILURE() << bad;
    } catch (const Wt::WServer::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("must be a whole number"), std::string::npos)
          << e.what();
    }
  }
}

// The application sees what the environment keeps of the request, not every header.
TEST_F(Sessions, ApplicationSeesTheKeptHeaders) {
  std::string agent, cookie;
  // The creator records what the environment reports. The request carries both a User-Agent and a
  // Cookie, and only the agent may come through; the Cookie reads back as "".
  auto m = manager([&](const Wt::WEnvironment& env) -> Wt::WApplication* {
    agent = env.userAgent();
    cookie = env.headerValue("Cookie");
    return createCounted(env);
  });
  Request r = get("/");
  r.headers = {{"User-Agent", "TestAgent/1.0"}, {"Cookie", "a=b"}};
  ASSERT_EQ(m->handle(r).status, 200);
  EXPECT_EQ(agent, "TestAgent/1.0");
  EXPECT_EQ(cookie, "");
}

TEST(SessionIds, LengthAndAlphabet) {
  // Each length, including odd ones such as 17, must be met exactly, using only letters and
  // digits.
  for (std::size_t length : {16u, 17u, 64u, 100u}) {
    const std::string id = Wt::session::newSessionId(length);
    EXPECT_EQ(id.size(), length);
    EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9]+"))) << id;
  }
  // Every character of the alphabet turns up, and none dominates.
  std::map<char, int> counts;
  // 62 × 400 = 24800 characters average 400 per symbol of the 62-character alphabet; each symbol
  // must appear more than 250 times.
  for (const char c : Wt::session::newSessionId(62 * 400)) ++counts[c];
  EXPECT_EQ(counts.size(), 62u);
  for (const auto& [c, n] : counts) EXPECT_GT(n, 250) << c;
}

// Ids come from a batch of random bytes per thread: a forked child must not draw the same
// ones as its parent.
TEST(SessionIds, ForkedChildDrawsOtherIds) {
  Wt::session::newSessionId(16);  // the batch is filled before the fork
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child draws an id and writes its 16 bytes into the pipe. It exits with 0 only if all 16
  // went out, and _exit skips the test framework's cleanup in the child.
  if (child == 0) {
    const std::string id = Wt::session::newSessionId(16);
    _exit(write(fds[1], id.data(), id.size()) == 16 ? 0 : 1);
  }
  // The parent closes its write end. If the child dies without writing, read then returns 0 and
  // the assertion fails instead of blocking.
  close(fds[1]);
  const std::string parentId = Wt::session::newSessionId(16);
  char buffer[16];
  ASSERT_EQ(read(fds[0], buffer, sizeof buffer), 16);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(std::string(buffer, sizeof buffer), parentId);
}

TEST(Forms, Decoding) {
  // Traced: "a" appears twice, and both values are kept in order. "+" decodes to a space and "%21"
  // to "!". "flag" without "=" is still present. The invalid escapes "%zz%4" stay as written. "=v"
  // gives the empty name the value "v".
  const auto form = Wt::session::parseForm("a=1&b=x+y%21&a=2&empty=&flag&bad=%zz%4&&=v");
  EXPECT_EQ(form.at("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Wt::session::formValue(form, "b"), "x y!");
  EXPECT_EQ(Wt::session::formValue(form, "empty"), "");
  EXPECT_EQ(form.count("flag"), 1u);
  EXPECT_EQ(Wt::session::formValue(form, "bad"), "%zz%4");
  EXPECT_EQ(Wt::session::formValue(form, ""), "v");
  EXPECT_EQ(Wt::session::formValue(form, "missing"), "");
}

}  // namespace
