// Placeholder until the listener lands.
#include "http/HttpServer.h"

#include <Wt/WServer.h>

namespace Wt::http {

struct HttpServer::Impl {};

HttpServer::HttpServer(const config::ServerConfig&, log::Logger&, EntryHandler)
    : impl_(std::make_unique<Impl>()) {}
HttpServer::~HttpServer() = default;
void HttpServer::start() { throw WServer::Exception("HTTP server not built yet"); }
void HttpServer::stop() {}
bool HttpServer::isRunning() const { return false; }
int HttpServer::httpPort() const { return 0; }
int HttpServer::httpsPort() const { return 0; }
void HttpServer::every(std::chrono::milliseconds, std::function<void()>) {}

}  // namespace Wt::http
