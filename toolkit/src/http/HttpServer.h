#ifndef WT_HTTP_HTTPSERVER_H_
#define WT_HTTP_HTTPSERVER_H_

#include <chrono>
#include <functional>
#include <memory>

#include "config/ServerConfig.h"
#include "http/Message.h"
#include "log/Logger.h"

namespace Wt::http {

// Listeners, connections, static files, compression and TLS.
class HttpServer {
 public:
  HttpServer(const config::ServerConfig& config, log::Logger& log, EntryHandler entry);
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds every listening address and starts the worker threads. Throws
  // Wt::WServer::Exception naming the address or file, and then leaves nothing running.
  // Does nothing when already running.
  void start();
  // Stops accepting, closes connections, runs no more tasks and joins the threads.
  void stop();
  bool isRunning() const;

  int httpPort() const;  // bound port, 0 when not listening
  int httpsPort() const;

  // Runs task on a worker thread every period while the server runs.
  void every(std::chrono::milliseconds period, std::function<void()> task);

  // How long a client may take to send a whole request (or to idle between requests), and
  // to take each part of a response; takes effect at the next start.
  void setTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Wt::http

#endif
