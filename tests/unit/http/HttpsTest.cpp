#include <Wt/WServer.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "http/ServerFixture.h"

namespace testsupport {
namespace {

// Makes a self-signed certificate for "localhost" and its key with the openssl tool.
bool makeCertificate(const std::string& cert, const std::string& key) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Whether a TLS handshake with the server succeeds when the client offers only this protocol
// version and these TLS 1.2 cipher suites.
bool handshakes(int port, int version, const char* ciphers) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<unsigned short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  // Level 0: the client itself must be able to offer the weak suites that are tried.
  SSL_CTX_set_security_level(ctx, 0);
  if (ciphers) SSL_CTX_set_cipher_list(ctx, ciphers);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  const bool ok = SSL_connect(ssl) == 1;
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return ok;
}

class HttpsTest : public ServerFixture {
 protected:
  HttpsTest() {
    cert = dir.path() + "/cert.pem";
    key = dir.path() + "/key.pem";
    config.options.httpsAddress = "127.0.0.1";
    config.options.httpsPort = 0;
    config.options.sslCertificate = cert;
    config.options.sslPrivateKey = key;
  }
  void SetUp() override { ASSERT_TRUE(makeCertificate(cert, key)); }

  std::string cert, key;
};

// The certificate the test made is the one the server presents (the client verifies it),
// files stream through TLS, and the handler learns that the request was secure.
TEST_F(HttpsTest, ServesOverTlsBesidePlainHttp) {
  const std::string data(300000, 'q');
  dir.write("docroot/data.bin", data);
  start();
  ASSERT_GT(server->httpsPort(), 0);
  EXPECT_NE(server->httpsPort(), server->httpPort());
  EXPECT_NE(
      logText().find("Started server: https://127.0.0.1:" + std::to_string(server->httpsPort())),
      std::string::npos);

  TestClient client(server->httpsPort(), cert);
  client.send(
      "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "GET /data.bin HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "GET /app HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(client.read().body, "Hello, world\n");
  EXPECT_TRUE(client.read().body == data);
  EXPECT_EQ(client.read().body, "entry GET /app");
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(lastRequest.secure);
  }
  get(port(), "/app");
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_FALSE(lastRequest.secure);
  }

  // Plain HTTP to the TLS port is dropped without harm to anyone else.
  TestClient plain(server->httpsPort());
  plain.send("GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(plain.closedWithin(std::chrono::seconds(30)));
  TestClient again(server->httpsPort(), cert);
  again.send("GET /hello.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(again.read().status, 200);
  EXPECT_TRUE(again.closedWithin(std::chrono::seconds(30)));
}

// Only forward-secret AEAD suites in TLS 1.2, and TLS 1.3; a server that accepted a static
// RSA or CBC suite, or an old protocol, fails here.
TEST_F(HttpsTest, OffersOnlyModernProtocolsAndCiphers) {
  start();
  const int p = server->httpsPort();
  struct {
    int version;
    const char* ciphers;
    bool accepted;
  } cases[] = {
      {TLS1_3_VERSION, nullptr, true},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA", false},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA384", false},
      {TLS1_2_VERSION, "AES128-SHA", false},
      {TLS1_2_VERSION, "AES128-GCM-SHA256", false},
      {TLS1_1_VERSION, nullptr, false},
      {TLS1_VERSION, nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(handshakes(p, c.version, c.ciphers), c.accepted)
        << std::hex << c.version << " " << (c.ciphers ? c.ciphers : "default");
}

// An unusable certificate or key is named in the exception, and nothing is left listening.
TEST_F(HttpsTest, UnusableCertificateOrKeyNamesTheFile) {
  const std::string otherCert = dir.path() + "/other-cert.pem";
  const std::string otherKey = dir.path() + "/other-key.pem";
  ASSERT_TRUE(makeCertificate(otherCert, otherKey));
  const std::string garbage = dir.write("garbage.pem", "not a certificate\n");
  struct {
    std::string cert, key, named;
  } cases[] = {
      {dir.path() + "/missing.pem", key, dir.path() + "/missing.pem"},
      {garbage, key, garbage},
      {cert, dir.path() + "/missing-key.pem", dir.path() + "/missing-key.pem"},
      {cert, garbage, garbage},
      {cert, otherKey, otherKey},
  };
  for (const auto& c : cases) {
    config.options.sslCertificate = c.cert;
    config.options.sslPrivateKey = c.key;
    try {
      start();
      ADD_FAILURE() << "no exception for " << c.cert << " and " << c.key;
    } catch (const Wt::WServer::Exception& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("'" + c.named + "'"), std::string::npos) << what;
      // The reason is said in words, not left as a bare library code.
      EXPECT_EQ(what.find("asio.ssl error"), std::string::npos) << what;
    }
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->httpPort(), 0);
  }
}

}  // namespace
}  // namespace testsupport
