// The whole server with the real application, over HTTP on 127.0.0.1: pages, follow-ups,
// concurrent sessions, expiry and failing creators.
#include <Wt/WServer.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "session/SessionSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace sessiontest;
using testsupport::get;
using testsupport::Reply;

// Each call opens its own connection and asks the server to close it after the reply;
// Content-Length is the body's byte count.
Reply post(int port, const std::string& target, const std::string& body) {
  testsupport::TestClient client(port);
  client.send("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
  return client.read();
}

// A running server in a scratch folder, stopped by the destructor.
class RunningServer {
 public:
  explicit RunningServer(Wt::ApplicationCreator creator, int sessionTimeout = 600,
                         const std::vector<std::string>& extraArgs = {},
                         const std::string& moreSessionSettings = "") {
    // The docroot holds the script the application requires, so it can be fetched as a plain
    // static file.
    const std::string docroot = dir_.path() + "/docroot";
    dir_.write("docroot/js/test.js", "var wg={init:function(){}};\n");
    // The extra settings are placed inside session-management after the timeout, so a test can add
    // elements such as unconfirmed-timeout; the idle test passes a timeout of 1.
    const std::string config =
        dir_.write("wt_config.xml",
                   "<server><application-settings location=\"*\"><session-management><timeout>" +
                       std::to_string(sessionTimeout) + "</timeout>" + moreSessionSettings +
                       "</session-management><log-file>" + logFile_ +
                       "</log-file></application-settings></server>\n");
    // Port 0 lets the system pick a free port, read back through port(); any extra arguments go
    // after these defaults.
    std::vector<std::string> args = {"server",    "--docroot",   docroot, "--http-address",
                                     "127.0.0.1", "--http-port", "0",     "--config",
                                     config,      "--accesslog", "-",     "--threads",
                                     "4"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // argv points into the strings held by args, which stay alive and unmoved until
    // setServerConfiguration returns, since nothing is added to args after this loop.
    for (std::string& a : args) argv.push_back(a.data());
    server_.setServerConfiguration(static_cast<int>(argv.size()), argv.data(), "");
    server_.addEntryPoint(Wt::Application, std::move(creator));
    // The server is started within the constructor, so every test gets a running server; a failed
    // start is recorded without aborting the test.
    EXPECT_TRUE(server_.start());
  }
  ~RunningServer() { server_.stop(); }

  int port() const { return server_.httpPort(); }
  Wt::WServer& server() { return server_; }
  std::string log() const { return testsupport::readFile(logFile_); }

 private:
  // Declared first, dir_ is built before logFile_ reads its path and destroyed after server_ has
  // stopped.
  testsupport::TempDir dir_;  // outlives the server's log file
  const std::string logFile_ = dir_.path() + "/server.log";
  Wt::WServer server_;
};

class ServerSessions : public ::testing::Test {
 protected:
  // created and destroyed are counters shared by every test, so each test starts them from zero.
  void SetUp() override { created = destroyed = 0; }
};

TEST_F(ServerSessions, PageThenFollowUpWithoutANewApplication) {
  RunningServer s(createCounted);
  const Reply page = get(s.port(), "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("\"/js/test.js\""), std::string::npos);
  const std::string id = sessionIdOf(page.body);
  ASSERT_FALSE(id.empty()) << page.body;
  // Posting the page's id as wtd reaches the existing session, and created stays 1, so no new
  // application is built.
  EXPECT_EQ(post(s.port(), "/?request=ping", "wtd=" + id).status, 200);
  EXPECT_EQ(created, 1);
  // An id that matches no session is answered with 404.
  EXPECT_EQ(post(s.port(), "/?request=ping", "wtd=nosuchsession000").status, 404);
  // The script itself is a static file, not a session.
  EXPECT_EQ(get(s.port(), "/js/test.js").status, 200);
  EXPECT_EQ(created, 1);
  // No log line shows the secret id.
  EXPECT_EQ(s.log().find(id), std::string::npos) << s.log();
}

TEST_F(ServerSessions, ConcurrentSessionsEachGetTheirOwnApplication) {
  RunningServer s(createCounted);
  constexpr int kClients = 16;
  const std::vector<std::string> pages =
      fetchConcurrently(kClients, 1, [&] { return get(s.port(), "/").body; });
  expectOwnSessions(pages);
  EXPECT_EQ(created, kClients);
}

TEST_F(ServerSessions, ThrowingCreatorGives500AndTheServerGoesOn) {
  std::atomic<bool> fail{true};
  // fail is atomic because the creator runs on server threads while the test thread switches it
  // off.
  RunningServer s([&](const Wt::WEnvironment& env) -> Wt::WApplication* {
    if (fail) throw std::runtime_error("creator failed on purpose");
    return createCounted(env);
  });
  EXPECT_EQ(get(s.port(), "/").status, 500);
  fail = false;
  EXPECT_EQ(get(s.port(), "/").status, 200);
  // The creator's exception text is expected in the server log.
  EXPECT_NE(s.log().find("creator failed on purpose"), std::string::npos) << s.log();
}

TEST_F(ServerSessions, IdleSessionEndsAfterTheTimeout) {
  RunningServer s(createCounted, 1);
  const std::string id = sessionIdOf(get(s.port(), "/").body);
  // The loop polls every 50 ms against a 30 second deadline, so an expiry that never comes fails
  // the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (destroyed == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(post(s.port(), "/?request=ping", "wtd=" + id).status, 404);
}

// A page that never confirms its session loses it soon; one that pinged keeps it.
TEST_F(ServerSessions, UnconfirmedSessionEndsLongBeforeTheTimeout) {
  // With a 600 second timeout and a 1 second unconfirmed timeout, only the ping tells the two
  // sessions apart.
  RunningServer s(createCounted, 600, {}, "<unconfirmed-timeout>1</unconfirmed-timeout>");
  const std::string unconfirmed = sessionIdOf(get(s.port(), "/").body);
  const std::string confirmed = sessionIdOf(get(s.port(), "/").body);
  ASSERT_EQ(post(s.port(), "/?request=ping", "wtd=" + confirmed).status, 200);
  EXPECT_TRUE(testsupport::eventually([] { return destroyed >= 1; }, std::chrono::seconds(20)));
  // Waiting a further 1.5 s, longer than the unconfirmed timeout, shows the confirmed session does
  // not end as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(post(s.port(), "/?request=ping", "wtd=" + unconfirmed).status, 404);
  EXPECT_EQ(post(s.port(), "/?request=ping", "wtd=" + confirmed).status, 200);
}

// HEAD at the entry point claims no length: a GET sends a whole page.
TEST_F(ServerSessions, HeadAtTheEntryPointTellsNoFalseLength) {
  RunningServer s(createCounted);
  testsupport::TestClient client(s.port());
  client.send("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const Reply head = client.read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(head.has("Content-Length")) << head.header("Content-Length");
  // HEAD answers with status and type but builds no application.
  EXPECT_EQ(created, 0);
  // The connection goes on after it.
  client.send("GET /js/test.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // A GET on the same connection after HEAD must still succeed, so the HEAD reply ended without a
  // body and left the connection open.
  EXPECT_EQ(client.read().status, 200);
}

TEST_F(ServerSessions, StopEndsEverySession) {
  {
    RunningServer s(createCounted);
    get(s.port(), "/");
    get(s.port(), "/");
    s.server().stop();
    EXPECT_FALSE(s.server().isRunning());
    // stop has already ended both sessions by the time it returns.
    EXPECT_EQ(destroyed, 2);
  }
  // The destructor calls stop again, which must not end any session a second time.
  EXPECT_EQ(destroyed, 2);
}

TEST_F(ServerSessions, SecondStartReturnsFalse) {
  RunningServer s(createCounted);
  // A second start fails while the first keeps running and serving.
  EXPECT_FALSE(s.server().start());
  EXPECT_TRUE(s.server().isRunning());
  EXPECT_EQ(get(s.port(), "/").status, 200);
}

// An entry point registered with an empty path is served at the deployment path.
TEST_F(ServerSessions, EmptyEntryPathTakesTheDeployPath) {
  // RunningServer registers its creator without a path, so it is served at /app and a request for
  // / finds nothing.
  RunningServer s(createCounted, 600, {"--deploy-path", "/app"});
  const Reply page = get(s.port(), "/app");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("\"url\":\"/app\""), std::string::npos) << page.body;
  EXPECT_EQ(get(s.port(), "/").status, 404);
  EXPECT_EQ(created, 1);
}

TEST(ServerApi, EntryPointPathMustBeAbsoluteOrEmpty) {
  Wt::WServer server;
  // A relative path is refused with an exception; an absolute or empty path is accepted.
  EXPECT_THROW(server.addEntryPoint(Wt::Application, createCounted, "app"), Wt::WServer::Exception);
  EXPECT_NO_THROW(server.addEntryPoint(Wt::Application, createCounted, "/app"));
  EXPECT_NO_THROW(server.addEntryPoint(Wt::Application, createCounted, ""));
}

TEST(ServerApi, StartBeforeConfigurationThrows) {
  Wt::WServer server;
  // Starting before setServerConfiguration throws and leaves the server stopped.
  EXPECT_THROW(server.start(), Wt::WServer::Exception);
  EXPECT_FALSE(server.isRunning());
}

}  // namespace
