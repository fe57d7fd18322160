#ifndef WT_TESTS_SUPPORT_TESTSUPPORT_H_
#define WT_TESTS_SUPPORT_TESTSUPPORT_H_

#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the folder, making the folders on the way; returns its full path.
  std::string write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
std::string gunzip(const std::string& data);  // throws when data is not gzip
// Waits, polling, until pred holds or the timeout passes; returns pred's last value.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds timeout = std::chrono::seconds(30));

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keepAlive = true;
  std::string header(const std::string& name) const;  // "" when absent
  bool has(const std::string& name) const;
};

// A raw HTTP client on 127.0.0.1: sends exactly the bytes it is given, so a test can send
// what no well-behaved client would. Every read gives up after a bounded time.
class TestClient {
 public:
  // With caFile, speaks TLS and verifies the server's certificate for "localhost" against it.
  explicit TestClient(int port, const std::string& caFile = std::string(),
                      const std::string& host = "127.0.0.1");
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  void send(const std::string& bytes);
  // One response; head: it answers a HEAD request, so it has no body. Throws
  // std::runtime_error when the connection ends first or nothing comes in time.
  Reply read(bool head = false);
  // Whether the server closes the connection within the time (what it sends is dropped).
  bool closedWithin(std::chrono::seconds timeout);

 private:
  // Bytes received, appended to buffered_; 0 at the end of the stream; -1 on timeout.
  long receive();

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffered_;
};

// A GET on a fresh connection.
Reply get(int port, const std::string& target, const std::string& headers = std::string());

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    struct timespec ts = {0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return true;
}

}  // namespace testsupport

#endif
