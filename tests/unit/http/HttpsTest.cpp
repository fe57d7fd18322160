#include <Wt/WServer.h>
#include <gtest/gtest.h>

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
