#include <Wt/WServer.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "http/ServerFixture.h"

namespace testsupport {
namespace {

int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 8, "Threads:") == 0) return std::stoi(line.substr(8));
  return -1;
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool refusesConnections(int port) {
  try {
    TestClient client(port);
    return false;
  } catch (const std::runtime_error&) {
    return true;
  }
}

using ServerTest = ServerFixture;

// A server that cannot start again after stop(), or keeps its socket open, fails here.
TEST_F(ServerTest, StartsStopsAndStartsAgain) {
  const int before = threadCount();
  for (int round = 0; round < 2; ++round) {
    start();
    ASSERT_TRUE(server->isRunning());
    const int p = port();
    ASSERT_GT(p, 0);
    const Reply r = get(p, "/hello.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "Hello, world\n");
    server->stop();
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->httpPort(), 0);
    EXPECT_TRUE(refusesConnections(p));
    EXPECT_EQ(threadCount(), before);
  }
  const std::string text = logText();
  EXPECT_EQ(countOf(text, "[info] Started server: http://127.0.0.1:"), 2) << text;
  EXPECT_EQ(countOf(text, "[info] Stopped server"), 2) << text;
}

// A failed start must say what it could not bind and why, and leave no thread behind.
TEST_F(ServerTest, PortInUseThrowsAndLeavesNothingRunning) {
  start();
  const int taken = port();
  Wt::config::ServerConfig second = config;
  second.options.httpPort = taken;
  Wt::http::HttpServer other(second, log,
                             [](const Wt::http::Request&) { return Wt::http::Response(); });
  const int before = threadCount();
  try {
    other.start();
    FAIL() << "start() on a port in use did not throw";
  } catch (const Wt::WServer::Exception& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("127.0.0.1:" + std::to_string(taken)), std::string::npos) << what;
    EXPECT_NE(what.find("in use"), std::string::npos) << what;
  }
  EXPECT_FALSE(other.isRunning());
  EXPECT_EQ(other.httpPort(), 0);
  EXPECT_EQ(threadCount(), before);
  EXPECT_EQ(get(taken, "/hello.txt").status, 200);  // the first server is undisturbed
}

TEST_F(ServerTest, NoListeningAddressIsAStartFailure) {
  config.options.httpAddress.clear();
  EXPECT_THROW(start(), Wt::WServer::Exception);
  EXPECT_FALSE(server->isRunning());
  server.reset();  // a server that never ran goes silently
  EXPECT_EQ(logText(), "");
}

// stop() must not wait for clients: idle, half-sent and busy connections are all closed.
TEST_F(ServerTest, StopClosesOpenConnections) {
  start();
  TestClient idle(port());
  TestClient partial(port());
  partial.send("GET /hello.txt HTTP/1.1\r\nHost: x\r\n");
  TestClient used(port());
  used.send("GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(used.read().status, 200);
  const int before = threadCount();
  server.reset();
  EXPECT_EQ(threadCount(), before - 2);
  EXPECT_TRUE(idle.closedWithin(std::chrono::seconds(30)));
  EXPECT_TRUE(partial.closedWithin(std::chrono::seconds(30)));
  EXPECT_TRUE(used.closedWithin(std::chrono::seconds(30)));
  EXPECT_NE(logText().find("[info] Stopped server"), std::string::npos);
}

// A header value with a line break would let a handler's data forge headers or a response.
TEST_F(ServerTest, HandlerHeadersCannotSplitTheResponse) {
  server = std::make_unique<Wt::http::HttpServer>(config, log, [](const Wt::http::Request&) {
    Wt::http::Response r;
    r.set("X-Good", "yes");
    r.set("X-Bad", "a\r\nSet-Cookie: forged=1");
    r.set("Content-Length", "99");
    r.body = "ok";
    return r;
  });
  server->start();
  const Reply r = get(port(), "/app");
  EXPECT_EQ(r.header("X-Good"), "yes");
  EXPECT_FALSE(r.has("X-Bad"));
  EXPECT_FALSE(r.has("Set-Cookie"));
  EXPECT_EQ(r.header("Content-Length"), "2");
  EXPECT_EQ(r.body, "ok");
}

// Each target tries a way out of the document root; the secret file beside it must never
// be in an answer. Sent raw, so no client normalises them first.
TEST_F(ServerTest, HostilePathsNeverLeaveTheDocumentRoot) {
  namespace fs = std::filesystem;
  fs::create_symlink("../secret.txt", docroot + "/link.txt");
  fs::create_directory_symlink("..", docroot + "/up");
  // A folder beside the root whose name starts with the root's.
  dir.write("docroot2/secret.txt", "TOPSECRET in a sibling\n");
  fs::create_symlink("../docroot2/secret.txt", docroot + "/sibling.txt");
  ASSERT_EQ(::mkfifo((docroot + "/fifo.txt").c_str(), 0600), 0);
  start();
  struct {
    const char* target;
    int status;
  } cases[] = {
      {"/../secret.txt", 400},
      {"/../../../../etc/passwd", 400},
      {"/%2e%2e/secret.txt", 400},
      {"/%2E%2E%2Fsecret.txt", 400},
      {"/js/..%2f..%2fsecret.txt", 400},
      {"/js/%2e%2e/%2e%2e/secret.txt", 400},
      {"/secret.txt%00.js", 400},
      {"/hello.txt%00", 400},
      {"..%2fsecret.txt", 400},
      {"/..\\secret.txt", 200},  // no file of that name: the entry handler answers
      {"/%5c..%5csecret.txt", 200},
      {"/link.txt", 200},  // a symlink out of the root is not a file
      {"/up/secret.txt", 200},
      {"/sibling.txt", 200},
      {"/%252e%252e/secret.txt", 200},
      {"/fifo.txt", 200},         // not a regular file: never opened
      {"/js/../hello.txt", 200},  // resolved inside the root: the file itself
      {"/secret.txt", 200},
  };
  for (const auto& c : cases) {
    TestClient client(port());
    client.send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const Reply r = client.read();
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body.find("TOPSECRET"), std::string::npos) << c.target;
    if (c.status == 200 && r.body != "Hello, world\n") {
      EXPECT_EQ(r.body.compare(0, 6, "entry "), 0) << c.target << r.body;
    }
  }
}

// A HEAD answer that carried a body would corrupt the next response on the connection.
TEST_F(ServerTest, HeadGivesTheLengthWithoutTheBody) {
  const std::string big(100000, 'x');
  dir.write("docroot/big.bin", big);
  start();
  TestClient client(port());
  client.send(
      "HEAD /big.bin HTTP/1.1\r\nHost: x\r\n\r\nGET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  const Reply head = client.read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(head.header("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(head.body.empty());
  const Reply next = client.read();
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "Hello, world\n");
}

// Pipelined requests are answered in order on one connection, bodies reach the handler, and
// "Expect: 100-continue" gets its interim answer.
TEST_F(ServerTest, KeepAliveAndPipelining) {
  start();
  TestClient client(port());
  client.send(
      "GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /app/one HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /app/two HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde");
  EXPECT_EQ(client.read().body, "Hello, world\n");
  EXPECT_EQ(client.read().body, "entry GET /app/one");
  const Reply third = client.read();
  EXPECT_EQ(third.body, "entry POST /app/two");
  EXPECT_TRUE(third.keepAlive);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(lastRequest.body, "abcde");
    EXPECT_EQ(lastRequest.clientAddress, "127.0.0.1");
  }

  client.send(
      "POST /app/three HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
      "Expect: 100-continue\r\n\r\n");
  EXPECT_EQ(client.read().status, 100);
  client.send("xyz");
  EXPECT_EQ(client.read().body, "entry POST /app/three");
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(lastRequest.body, "xyz");
  }

  client.send("GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const Reply last = client.read();
  EXPECT_EQ(last.status, 200);
  EXPECT_FALSE(last.keepAlive);
  EXPECT_TRUE(client.closedWithin(std::chrono::seconds(30)));
}

TEST_F(ServerTest, Http10IsAnsweredAndClosed) {
  start();
  TestClient client(port());
  client.send("GET /hello.txt HTTP/1.0\r\n\r\n");
  const Reply r = client.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "Hello, world\n");
  EXPECT_FALSE(r.keepAlive);
  EXPECT_TRUE(client.closedWithin(std::chrono::seconds(30)));
}

// Each breach is answered with its status and the connection closed; the next client is
// served as usual.
TEST_F(ServerTest, LimitsAreAnsweredAndTheConnectionClosed) {
  config.settings.maxRequestSize = 1000;
  start();
  const std::string longHeader = "X-Filler: " + std::string(9000, 'a') + "\r\n";
  struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"headers over 8 KiB", "GET / HTTP/1.1\r\nHost: x\r\n" + longHeader + "\r\n", 431},
      {"long request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
      {"declared body too large", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n",
       413},
      {"chunked body too large",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" +
           std::string(1024, 'b') + "\r\n400\r\n" + std::string(1024, 'b') + "\r\n0\r\n\r\n",
       413},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9\r\n\r\n", 400},
      {"bad header", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"bad content length", "POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\n", 400},
      {"target with NUL", std::string("GET /a%00 HTTP/1.1\r\nHost: x\r\n\r\n"), 400},
  };
  for (const auto& c : cases) {
    TestClient client(port());
    client.send(c.request);
    const Reply r = client.read();
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_FALSE(r.keepAlive) << c.name;
    EXPECT_TRUE(client.closedWithin(std::chrono::seconds(30))) << c.name;
  }
  EXPECT_EQ(get(port(), "/hello.txt").status, 200);
  // A body just within the limit is fine.
  TestClient client(port());
  client.send("POST /app HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" +
              std::string(1000, 'c'));
  EXPECT_EQ(client.read().status, 200);
}

// Where the server and another party in front of it could read different message boundaries
// out of one request, the request is refused and the connection closed, so nothing the
// client sent after it is ever read as a request of its own.
TEST_F(ServerTest, AmbiguousFramingAndHostAreRefused) {
  start();
  const std::string smuggled = "GET /app/smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"coding not ending in chunked",
       "POST /app HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled},
      {"chunked then another coding",
       "POST /app HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + smuggled},
      {"identity",
       "POST /app HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n" + smuggled},
      {"a coding in HTTP/1.0",
       "POST /app HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled},
      {"HTTP/1.1 without Host", "GET /app HTTP/1.1\r\n\r\n" + smuggled},
      {"two Host headers", "GET /app HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + smuggled},
      {"two Host headers in HTTP/1.0", "GET /app HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n"},
  };
  for (const auto& c : cases) {
    TestClient client(port());
    client.send(c.request);
    const Reply r = client.read();
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_FALSE(r.keepAlive) << c.name;
    EXPECT_TRUE(client.closedWithin(std::chrono::seconds(30))) << c.name;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(entryCalls, 0);
  }
  // What stays allowed: chunked last, and HTTP/1.0 without Host.
  TestClient client(port());
  client.send(
      "POST /app/a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(client.read().body, "entry POST /app/a");
  TestClient old(port());
  old.send("GET /app/b HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.read().body, "entry GET /app/b");
}

// An HTTP/1.0 client knows no interim responses: it would take "100 Continue" for the answer.
TEST_F(ServerTest, NoContinueForHttp10) {
  start();
  TestClient client(port());
  client.send("POST /app HTTP/1.0\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  // Time for an interim answer to arrive before the body, as a waiting client would give.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  client.send("xyz");
  const Reply r = client.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "entry POST /app");
}

// Every answer, file, page or error, tells the browser not to guess another content type.
TEST_F(ServerTest, EveryResponseForbidsSniffing) {
  start();
  for (const char* target : {"/hello.txt", "/app", "/missing.txt", "/%zz"}) {
    const Reply r = get(port(), target);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << target << " " << r.status;
  }
  TestClient client(port());
  client.send("GET / HTTP/1.1\r\nHost: x\r\n" + std::string(9000, 'a') + "\r\n\r\n");
  EXPECT_EQ(client.read().header("X-Content-Type-Options"), "nosniff");
}

// With a single worker thread, a client that never finishes its headers must not keep
// another from being served, and must itself be dropped after the read timeout.
TEST_F(ServerTest, SlowClientIsDroppedWhileAnotherIsServed) {
  config.options.threads = 1;
  readTimeout = std::chrono::milliseconds(1000);
  start();
  TestClient slow(port());
  slow.send("GET /hello.txt HTTP/1.1\r\nHost: x\r\n");
  TestClient idle(port());
  const Reply r = get(port(), "/hello.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(slow.closedWithin(std::chrono::seconds(30)));
  EXPECT_TRUE(idle.closedWithin(std::chrono::seconds(30)));
  EXPECT_EQ(get(port(), "/hello.txt").status, 200);
}

// A file larger than anything held in memory at once arrives whole, also gzip-eligible text
// beyond the size that is compressed.
TEST_F(ServerTest, LargeFilesArriveWhole) {
  std::string binary(6 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i)
    binary[i] = static_cast<char>((i * 2654435761u) >> 13);
  dir.write("docroot/big.bin", binary);
  const std::string text(5 * 1024 * 1024, 't');
  dir.write("docroot/big.txt", text);
  start();
  TestClient client(port());
  client.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  const Reply r = client.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == binary);
  client.send("GET /big.txt HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n");
  const Reply t = client.read();
  EXPECT_EQ(t.status, 200);
  EXPECT_FALSE(t.has("Content-Encoding"));
  EXPECT_TRUE(t.body == text);
}

TEST_F(ServerTest, GzipFollowsTheRequestAndTheOption) {
  const std::string css(4000, 'a');
  dir.write("docroot/site.css", css);
  for (const bool compression : {true, false}) {
    config.options.compression = compression;
    start();
    const Reply plain = get(port(), "/site.css");
    EXPECT_FALSE(plain.has("Content-Encoding"));
    EXPECT_EQ(plain.body, css);
    const Reply r = get(port(), "/site.css", "Accept-Encoding: gzip, deflate\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    if (compression) {
      EXPECT_EQ(r.header("Content-Encoding"), "gzip");
      EXPECT_EQ(r.header("Vary"), "Accept-Encoding");
      EXPECT_LT(r.body.size(), css.size());
      EXPECT_EQ(gunzip(r.body), css);
    } else {
      EXPECT_FALSE(r.has("Content-Encoding"));
      EXPECT_EQ(r.body, css);
    }
    server.reset();
  }
}

// A thrown handler must cost one 500 and a log line, never the worker thread.
TEST_F(ServerTest, ThrowingHandlerGets500AndTheServerGoesOn) {
  config.options.threads = 1;
  server = std::make_unique<Wt::http::HttpServer>(
      config, log, [](const Wt::http::Request& r) -> Wt::http::Response {
        if (r.path == "/boom") throw std::runtime_error("handler exploded");
        Wt::http::Response ok;
        ok.body = "fine";
        return ok;
      });
  server->start();
  EXPECT_EQ(get(port(), "/boom").status, 500);
  EXPECT_EQ(get(port(), "/other").body, "fine");
  EXPECT_NE(logText().find("[error] Request GET /boom failed: handler exploded"), std::string::npos)
      << logText();
}

TEST_F(ServerTest, PeriodicTaskRunsOnlyWhileRunning) {
  std::atomic<int> runs{0};
  start();
  server->every(std::chrono::milliseconds(10), [&runs] {
    if (++runs == 2) throw std::runtime_error("task trouble");
  });
  EXPECT_TRUE(eventually([&] { return runs >= 5; }));
  server->stop();
  const int after = runs;
  usleep(100 * 1000);
  EXPECT_EQ(runs, after);
  EXPECT_NE(logText().find("[error] A periodic task failed: task trouble"), std::string::npos);
}

TEST_F(ServerTest, ListensOnIpv6) {
  config.options.httpAddress = "::1";
  try {
    start();
  } catch (const Wt::WServer::Exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  TestClient client(port(), "", "::1");
  client.send("GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read().body, "Hello, world\n");
  EXPECT_NE(logText().find("Started server: http://[::1]:" + std::to_string(port())),
            std::string::npos);
}

// The access log's lines are Common Log Format, one per request, the refused ones included.
TEST_F(ServerTest, AccessLogHasALinePerRequest) {
  start();
  const std::string date = R"(\[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \+0000\])";
  struct {
    const char* request;
    bool head;
    std::string line;  // a regular expression
  } cases[] = {
      {"GET /hello.txt?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", false,
       R"("GET /hello.txt\?x=1 HTTP/1.1" 200 13)"},
      {"HEAD /hello.txt HTTP/1.0\r\n\r\n", true, R"("HEAD /hello.txt HTTP/1.0" 200 -)"},
      {"NONSENSE\r\n\r\n", false, R"("-" 400 \d+)"},
      {"POST /app/page HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nsecret", false,
       R"("POST /app/page HTTP/1.1" 200 20)"},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    TestClient client(port());
    client.send(c.request);
    client.read(c.head);
    ++expected;
    // The line is written once the response has left, which may be after the client has it.
    std::vector<std::string> lines;
    ASSERT_TRUE(eventually([&] {
      lines.clear();
      std::istringstream in(accessLogText());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      return lines.size() >= expected;
    })) << c.request;
    ASSERT_EQ(lines.size(), expected);
    EXPECT_TRUE(
        std::regex_match(lines.back(), std::regex("127\\.0\\.0\\.1 - - " + date + " " + c.line)))
        << lines.back();
  }
  EXPECT_EQ(accessLogText().find("secret"), std::string::npos);  // never a body
}

TEST_F(ServerTest, AccessLogOffWritesNothing) {
  config.options.accessLog = "-";
  start();
  EXPECT_EQ(get(port(), "/hello.txt").status, 200);
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(accessLogFile));
}

}  // namespace
}  // namespace testsupport
