// The whole server with the real application, over HTTP on 127.0.0.1: pages, follow-ups,
// concurrent sessions, expiry and failing creators.
#include <Wt/WServer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "CWebApp.h"

namespace {

namespace beast = boost::beast;
namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;

std::atomic<int> g_created{0};
std::atomic<int> g_destroyed{0};

class CountedApp : public CWebApp {
 public:
  explicit CountedApp(const Wt::WEnvironment& env) : CWebApp(env) { ++g_created; }
  ~CountedApp() override { ++g_destroyed; }
};

struct Reply {
  int status = 0;
  std::string body;
};

Reply fetch(int port, beast::http::verb method, const std::string& target,
            const std::string& body = "") {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(
      tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  beast::http::request<beast::http::string_body> request(method, target, 11);
  request.set(beast::http::field::host, "127.0.0.1");
  if (!body.empty()) {
    request.set(beast::http::field::content_type, "application/x-www-form-urlencoded");
    request.body() = body;
  }
  request.prepare_payload();
  beast::http::write(stream, request);
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> response;
  beast::http::read(stream, buffer, response);
  return {static_cast<int>(response.result_int()), response.body()};
}

std::string match(const std::string& page, const char* pattern) {
  std::smatch m;
  return std::regex_search(page, m, std::regex(pattern)) ? m[1].str() : std::string();
}
std::string sessionIdOf(const std::string& page) {
  return match(page, "\"session\":\"([A-Za-z0-9]+)\"");
}
std::string containerIdOf(const std::string& page) { return match(page, "containerId:'([^']+)'"); }

// A running server in a scratch folder, stopped by the destructor.
class RunningServer {
 public:
  explicit RunningServer(Wt::ApplicationCreator creator, int sessionTimeout = 600)
      : dir_(fs::temp_directory_path() /
             ("session-server-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_))) {
    fs::create_directories(dir_ / "docroot" / "js");
    std::ofstream(dir_ / "docroot" / "js" / "test.js") << "var wg={init:function(){}};\n";
    std::ofstream(dir_ / "wt_config.xml")
        << "<server><application-settings location=\"*\"><session-management><timeout>"
        << sessionTimeout << "</timeout></session-management><log-file>" << (dir_ / "log").string()
        << "</log-file></application-settings></server>\n";
    std::vector<std::string> args = {"server",
                                     "--docroot",
                                     (dir_ / "docroot").string(),
                                     "--http-address",
                                     "127.0.0.1",
                                     "--http-port",
                                     "0",
                                     "--config",
                                     (dir_ / "wt_config.xml").string(),
                                     "--accesslog",
                                     "-",
                                     "--threads",
                                     "4"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    server_.setServerConfiguration(static_cast<int>(argv.size()), argv.data(), "");
    server_.addEntryPoint(Wt::Application, std::move(creator));
    EXPECT_TRUE(server_.start());
  }
  ~RunningServer() {
    server_.stop();
    fs::remove_all(dir_);
  }
  int port() const { return server_.httpPort(); }
  Wt::WServer& server() { return server_; }
  std::string log() const {
    std::ifstream in(dir_ / "log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static inline std::atomic<int> counter_{0};
  fs::path dir_;
  Wt::WServer server_;
};

Wt::WApplication* createCounted(const Wt::WEnvironment& env) { return new CountedApp(env); }

class ServerSessions : public ::testing::Test {
 protected:
  void SetUp() override { g_created = g_destroyed = 0; }
};

TEST_F(ServerSessions, PageThenFollowUpWithoutANewApplication) {
  RunningServer s(createCounted);
  const Reply page = fetch(s.port(), beast::http::verb::get, "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("\"/js/test.js\""), std::string::npos);
  const std::string id = sessionIdOf(page.body);
  ASSERT_FALSE(id.empty()) << page.body;
  EXPECT_EQ(fetch(s.port(), beast::http::verb::post, "/?request=ping", "wtd=" + id).status, 200);
  EXPECT_EQ(g_created, 1);
  EXPECT_EQ(
      fetch(s.port(), beast::http::verb::post, "/?request=ping", "wtd=nosuchsession000").status,
      404);
  // The script itself is a static file, not a session.
  EXPECT_EQ(fetch(s.port(), beast::http::verb::get, "/js/test.js").status, 200);
  EXPECT_EQ(g_created, 1);
  // No log line shows the secret id.
  EXPECT_EQ(s.log().find(id), std::string::npos) << s.log();
}

TEST_F(ServerSessions, ConcurrentSessionsEachGetTheirOwnApplication) {
  RunningServer s(createCounted);
  constexpr int kClients = 16;
  std::vector<std::string> pages(kClients);
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      pages[i] = fetch(s.port(), beast::http::verb::get, "/").body;
    });
  go = true;
  for (auto& c : clients) c.join();
  std::set<std::string> containers, sessions;
  for (const std::string& p : pages) {
    containers.insert(containerIdOf(p));
    sessions.insert(sessionIdOf(p));
  }
  EXPECT_EQ(containers.size(), static_cast<std::size_t>(kClients));
  EXPECT_EQ(sessions.size(), static_cast<std::size_t>(kClients));
  EXPECT_EQ(containers.count(""), 0u);
  EXPECT_EQ(g_created, kClients);
}

TEST_F(ServerSessions, ThrowingCreatorGives500AndTheServerGoesOn) {
  std::atomic<bool> fail{true};
  RunningServer s([&](const Wt::WEnvironment& env) -> Wt::WApplication* {
    if (fail) throw std::runtime_error("creator failed on purpose");
    return createCounted(env);
  });
  EXPECT_EQ(fetch(s.port(), beast::http::verb::get, "/").status, 500);
  fail = false;
  EXPECT_EQ(fetch(s.port(), beast::http::verb::get, "/").status, 200);
  EXPECT_NE(s.log().find("creator failed on purpose"), std::string::npos) << s.log();
}

TEST_F(ServerSessions, IdleSessionEndsAfterTheTimeout) {
  RunningServer s(createCounted, 1);
  const std::string id = sessionIdOf(fetch(s.port(), beast::http::verb::get, "/").body);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_destroyed == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(fetch(s.port(), beast::http::verb::post, "/?request=ping", "wtd=" + id).status, 404);
}

TEST_F(ServerSessions, StopEndsEverySession) {
  {
    RunningServer s(createCounted);
    fetch(s.port(), beast::http::verb::get, "/");
    fetch(s.port(), beast::http::verb::get, "/");
    s.server().stop();
    EXPECT_FALSE(s.server().isRunning());
    EXPECT_EQ(g_destroyed, 2);
  }
  EXPECT_EQ(g_destroyed, 2);
}

}  // namespace
