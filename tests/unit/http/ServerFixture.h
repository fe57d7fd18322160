#ifndef WT_TESTS_HTTP_SERVERFIXTURE_H_
#define WT_TESTS_HTTP_SERVERFIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "config/ServerConfig.h"
#include "http/HttpServer.h"
#include "log/Logger.h"
#include "support/TestSupport.h"

namespace testsupport {

// A document root with a few files, a secret file beside it, a logger writing to a file and
// a server on 127.0.0.1 port 0 whose entry handler echoes what it got.
class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture() {
    docroot = dir.path() + "/docroot";
    dir.write("docroot/hello.txt", "Hello, world\n");
    dir.write("docroot/js/test.js", "var wg = {init: function(o) {}};\n");
    dir.write("secret.txt", "TOPSECRET\n");
    logFile = dir.path() + "/server.log";
    accessLogFile = dir.path() + "/access.log";
    log.setFile(logFile);
    config.options.threads = 2;
    config.options.docRoot = docroot;
    config.options.httpAddress = "127.0.0.1";
    config.options.httpPort = 0;
    config.options.accessLog = accessLogFile;
  }
  ~ServerFixture() override { server.reset(); }

  // The entry handler: "entry METHOD PATH" as text, and a record of the last request.
  Wt::http::Response entry(const Wt::http::Request& request) {
    std::lock_guard<std::mutex> lock(mutex);
    ++entryCalls;
    lastRequest = request;
    Wt::http::Response r;
    r.set("Content-Type", "text/plain; charset=utf-8");
    r.body = "entry " + request.method + " " + request.path;
    return r;
  }

  void start() {
    server = std::make_unique<Wt::http::HttpServer>(
        config, log, [this](const Wt::http::Request& r) { return entry(r); });
    server->setTimeouts(readTimeout, std::chrono::seconds(30));
    server->start();
  }
  int port() const { return server->httpPort(); }
  std::string logText() const { return readFile(logFile); }
  std::string accessLogText() const { return readFile(accessLogFile); }

  TempDir dir;
  std::string docroot, logFile, accessLogFile;
  Wt::config::ServerConfig config;
  Wt::log::Logger log;
  std::chrono::milliseconds readTimeout{30000};
  std::unique_ptr<Wt::http::HttpServer> server;

  std::mutex mutex;
  int entryCalls = 0;
  Wt::http::Request lastRequest;
};

}  // namespace testsupport

#endif
