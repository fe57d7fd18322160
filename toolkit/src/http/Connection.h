#ifndef WT_HTTP_CONNECTION_H_
#define WT_HTTP_CONNECTION_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>

#include "http/Router.h"
#include "log/AccessLog.h"
#include "log/Logger.h"

namespace Wt::http {

// What one connection may cost: each limit breached ends the connection.
struct Limits {
  std::size_t headerLimit = 8 * 1024;             // request line and headers (431)
  std::uint64_t bodyLimit = 128 * 1024;           // a request body (413)
  std::chrono::milliseconds readTimeout{30000};   // to receive a whole request, or to idle
  std::chrono::milliseconds writeTimeout{30000};  // for the client to take each part of a response
};

// What connections share; it outlives every connection of the server.
struct ConnectionContext {
  const Router* router = nullptr;
  log::Logger* log = nullptr;
  log::AccessLog* accessLog = nullptr;
  Limits limits;
};

// Serves the requests of an accepted connection until it closes; the socket's executor must
// run on one thread only (the connection's handlers are not synchronised otherwise).
void serveConnection(boost::asio::ip::tcp::socket socket, const ConnectionContext& context);
void serveTlsConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                        const ConnectionContext& context);

}  // namespace Wt::http

#endif
