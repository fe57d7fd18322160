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

// The connections of one worker thread with their deadlines, used on that thread only. One
// coarse sweep now and then replaces a timer per read and write, which would cost system
// calls on every request.
class Deadlines {
 public:
  using Clock = std::chrono::steady_clock;
  class Entry {
   public:
    virtual ~Entry() = default;
    // Ends the connection: its deadline has passed.
    virtual void expire() = 0;

   private:
    friend class Deadlines;
    Entry* prev_ = nullptr;
    Entry* next_ = nullptr;

   protected:
    Clock::time_point due_ = Clock::time_point::max();
  };

  Deadlines() { head_.prev_ = head_.next_ = &head_; }
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;

  void add(Entry& e);
  void remove(Entry& e);
  // Expires every entry whose deadline lies before now.
  void sweep(Clock::time_point now);
  std::size_t size() const { return size_; }

 private:
  struct Head : Entry {
    void expire() override {}
  } head_;
  std::size_t size_ = 0;
};

// What connections share; it outlives every connection of the server. deadlines belongs to
// the worker thread that runs the connection.
struct ConnectionContext {
  const Router* router = nullptr;
  log::Logger* log = nullptr;
  log::AccessLog* accessLog = nullptr;
  Limits limits;
  Deadlines* deadlines = nullptr;
};

// Serves the requests of an accepted connection until it closes. The socket's executor must
// run on one thread only, the one that owns context.deadlines and sweeps it.
void serveConnection(boost::asio::ip::tcp::socket socket,
                     const boost::asio::ip::tcp::endpoint& peer, const ConnectionContext& context);
void serveTlsConnection(boost::asio::ip::tcp::socket socket,
                        const boost::asio::ip::tcp::endpoint& peer, boost::asio::ssl::context& tls,
                        const ConnectionContext& context);

}  // namespace Wt::http

#endif
