// Sessions at the entry point: creation, follow-up requests, failures and expiry, driven
// through the request handler without sockets.
#include <Wt/WApplication.h>
#include <Wt/WContainerWidget.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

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

Request post(const std::string& kind, const std::string& body) {
  Request r = get("/", "request=" + kind);
  r.method = "POST";
  r.body = body;
  return r;
}

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    created = destroyed = 0;
    log.setFile(logPath);
  }

  std::unique_ptr<Wt::session::SessionManager> manager(Wt::ApplicationCreator creator,
                                                       std::string path = "/") {
    return std::make_unique<Wt::session::SessionManager>(
        config, log, std::vector<Wt::session::EntryPoint>{{path, std::move(creator)}});
  }

  std::string logText() const { return testsupport::readFile(logPath); }

  testsupport::TempDir dir;  // outlives the logger's open file
  const std::string logPath = dir.path() + "/server.log";
  Wt::config::ServerConfig config;
  Wt::log::Logger log;
};

TEST_F(Sessions, GetStartsASessionWithThePage) {
  auto m = manager(createCounted);
  const Response r = m->handle(get("/"));
  EXPECT_EQ(r.status, 200);
  bool html = false, noStore = false;
  for (const auto& [name, value] : r.headers) {
    html = html || (name == "Content-Type" && value == "text/html; charset=utf-8");
    noStore = noStore || (name == "Cache-Control" && value == "no-store");
  }
  EXPECT_TRUE(html);
  EXPECT_TRUE(noStore);
  EXPECT_FALSE(containerIdOf(r.body).empty()) << r.body;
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
  EXPECT_EQ(m->handle(post("jserror", "wtd=" + id + "&msg=failed+to+load%0Ascript")).status, 200);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(m->sessionCount(), 1u);
  const std::string text = logText();
  // The report is logged on one line, without the secret id.
  EXPECT_NE(text.find("client reported: failed to load\\x0ascript"), std::string::npos) << text;
  EXPECT_EQ(text.find(id), std::string::npos) << text;
}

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
  EXPECT_EQ(m->handle(get("/favicon.ico")).status, 404);
  EXPECT_EQ(created, 0);
}

TEST_F(Sessions, HeadStartsNoSession) {
  auto m = manager(createCounted);
  Request head = get("/");
  head.method = "HEAD";
  EXPECT_EQ(m->handle(head).status, 200);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(m->sessionCount(), 0u);
}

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
    auto m = manager([&](const Wt::WEnvironment& env) -> Wt::WApplication* {
      return fail ? c.creator(env) : createCounted(env);
    });
    EXPECT_EQ(m->handle(get("/")).status, 500) << c.name;
    EXPECT_EQ(m->sessionCount(), 0u) << c.name;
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
  m->expireIdle();
  EXPECT_EQ(destroyed, 0) << "ended before its timeout";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (destroyed == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m->expireIdle();
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(m->sessionCount(), 0u);
  EXPECT_EQ(m->handle(post("ping", "wtd=" + idle)).status, 404);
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
  const std::vector<std::string> pages =
      fetchConcurrently(kThreads, kEach, [&] { return m->handle(get("/")).body; });
  expectOwnSessions(pages);
  EXPECT_EQ(created, kThreads * kEach);
  EXPECT_EQ(m->sessionCount(), pages.size());
}

TEST(SessionIds, LengthAndAlphabet) {
  for (std::size_t length : {16u, 17u, 64u, 100u}) {
    const std::string id = Wt::session::newSessionId(length);
    EXPECT_EQ(id.size(), length);
    EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9]+"))) << id;
  }
  // Every character of the alphabet turns up, and none dominates.
  std::map<char, int> counts;
  for (const char c : Wt::session::newSessionId(62 * 400)) ++counts[c];
  EXPECT_EQ(counts.size(), 62u);
  for (const auto& [c, n] : counts) EXPECT_GT(n, 250) << c;
}

TEST(Forms, Decoding) {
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
