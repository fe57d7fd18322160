#include "http/HttpServer.h"

#include <Wt/WServer.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "http/Connection.h"
#include "http/Router.h"
#include "log/AccessLog.h"

namespace Wt::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::string endpointText(const tcp::endpoint& e) {
  const std::string host = e.address().to_string();
  return (e.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(e.port());
}

// OpenSSL 3 leaves Asio without a text for some of its codes, so say it ourselves.
std::string tlsReason(const std::string& file, const error_code& ec) {
  if (std::FILE* f = std::fopen(file.c_str(), "r"))
    std::fclose(f);
  else
    return std::strerror(errno);
  if (ec.category() != asio::error::get_ssl_category()) return ec.message();
  const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
  return reason ? reason : "not a usable PEM file";
}

std::unique_ptr<asio::ssl::context> makeTlsContext(const config::ServerOptions& options) {
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                   asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
  // TLS 1.2 only with forward-secret AEAD suites; TLS 1.3 has nothing else.
  SSL_CTX* native = tls->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(native,
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1)
    throw WServer::Exception("Cannot set up TLS: the TLS library refused the protocol settings");
  SSL_CTX_set_options(
      native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (options.sslCertificate.empty() || options.sslPrivateKey.empty())
    throw WServer::Exception("HTTPS needs both ssl-certificate and ssl-private-key");
  error_code ec;
  tls->use_certificate_chain_file(options.sslCertificate, ec);
  if (ec)
    throw WServer::Exception("Cannot use the SSL certificate '" + options.sslCertificate +
                             "': " + tlsReason(options.sslCertificate, ec));
  tls->use_private_key_file(options.sslPrivateKey, asio::ssl::context::pem, ec);
  if (ec)
    throw WServer::Exception("Cannot use the SSL private key '" + options.sslPrivateKey +
                             "': " + tlsReason(options.sslPrivateKey, ec));
  if (SSL_CTX_check_private_key(tls->native_handle()) != 1)
    throw WServer::Exception("The SSL private key '" + options.sslPrivateKey +
                             "' does not match the certificate '" + options.sslCertificate + "'");
  return tls;
}

}  // namespace

struct HttpServer::Impl {
  // One per listening socket and worker: every worker accepts for itself from its own copy of
  // the socket, so accepting is not one thread's bottleneck and a connection stays where it
  // was accepted.
  struct Listener {
    Listener(asio::io_context& ioc, std::size_t worker, bool tls, bool primary)
        : acceptor(ioc), retry(ioc), worker(worker), tls(tls), primary(primary) {}
    tcp::acceptor acceptor;
    asio::steady_timer retry;  // after an accept error such as too many open files
    tcp::endpoint peer;        // of the connection being accepted
    std::size_t worker;
    bool tls;
    bool primary;  // the socket that was bound; the others are its duplicates
  };
  struct Task {
    std::chrono::milliseconds period;
    std::function<void()> run;
  };
  struct TaskTimer {
    TaskTimer(asio::io_context& ioc, const Task& task) : timer(ioc), task(task) {}
    asio::steady_timer timer;
    Task task;
  };

  Impl(const config::ServerConfig& config, log::Logger& log, EntryHandler entry)
      : config(config), log(log), entry(std::move(entry)) {}

  void bind(const std::string& address, int port, bool tls);
  void accept(Listener& listener);
  void sweep(std::size_t worker);
  void arm(TaskTimer& t);
  void teardown();

  const config::ServerConfig config;
  log::Logger& log;
  const EntryHandler entry;
  Limits limits;
  std::vector<Task> tasks;

  // What one run uses; connections refer to the context, so it outlives the io_context.
  std::unique_ptr<Router> router;
  std::unique_ptr<log::AccessLog> accessLog;
  std::unique_ptr<asio::ssl::context> tls;
  // Per worker: what its connections share, and their deadlines with the timer that sweeps
  // them. Declared before workers so that connections are gone before their deadlines.
  std::vector<std::unique_ptr<Deadlines>> deadlines;
  std::vector<ConnectionContext> contexts;
  std::vector<std::unique_ptr<asio::steady_timer>> sweepers;
  // One context per worker thread: a connection lives on one thread, so it needs no strand
  // and no scheduler lock is shared between threads. Timers use the first.
  std::vector<std::unique_ptr<asio::io_context>> workers;
  asio::io_context* ioc = nullptr;  // the first worker's, while running
  // Keeps a worker's run() going while it has no connection.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idle;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::unique_ptr<TaskTimer>> timers;
  std::vector<std::thread> threads;

  mutable std::mutex mutex;  // guards tasks and timers against every() from other threads
  std::atomic<bool> running{false};
  int httpPort = 0;
  int httpsPort = 0;
};

void HttpServer::Impl::bind(const std::string& address, int port, bool tls) {
  if (port < 0 || port > 65535)
    throw WServer::Exception("Invalid port " + std::to_string(port) + " for " + address);
  std::string host = address;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);

  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  const asio::ip::address ip = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(ip, static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(*ioc);
    const auto results = resolver.resolve(
        host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty())
      throw WServer::Exception("Cannot resolve the address '" + address + "': " + ec.message());
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }

  for (tcp::endpoint endpoint : endpoints) {
    // A name with several addresses ("localhost") gets one port for all of them.
    const int bound = tls ? httpsPort : httpPort;
    if (port == 0 && bound != 0) endpoint.port(static_cast<unsigned short>(bound));
    auto listener = std::make_unique<Listener>(*ioc, 0, tls, true);
    tcp::acceptor& a = listener->acceptor;
    const auto fail = [&](const char* what) {
      const std::string named = endpointText(endpoint);
      const bool numeric = endpoint.address().to_string() == host;
      throw WServer::Exception("Cannot " + std::string(what) + " " + named +
                               (numeric ? "" : " (" + address + ")") + ": " + ec.message());
    };
    if (a.open(endpoint.protocol(), ec)) fail("open a socket for");
    // Lets a restarted server bind while old connections linger in TIME_WAIT.
    a.set_option(asio::socket_base::reuse_address(true), ec);
    if (a.bind(endpoint, ec)) fail("listen on");
    if (a.listen(asio::socket_base::max_listen_connections, ec)) fail("listen on");
    const tcp::endpoint local = a.local_endpoint(ec);
    if (ec) fail("listen on");
    if (tls && httpsPort == 0) httpsPort = local.port();
    if (!tls && httpPort == 0) httpPort = local.port();
    const int fd = a.native_handle();
    listeners.push_back(std::move(listener));
    for (std::size_t w = 1; w < workers.size(); ++w) {
      auto copy = std::make_unique<Listener>(*workers[w], w, tls, false);
      const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (dup < 0 || copy->acceptor.assign(endpoint.protocol(), dup, ec)) {
        if (dup >= 0) ::close(dup);
        if (!ec) ec = error_code(errno, boost::system::system_category());
        fail("listen on");
      }
      listeners.push_back(std::move(copy));
    }
  }
}

void HttpServer::Impl::sweep(std::size_t worker) {
  // Often enough that a deadline is kept to within a fraction of the shortest timeout.
  const auto period = std::clamp<std::chrono::milliseconds>(
      std::min(limits.readTimeout, limits.writeTimeout) / 8, std::chrono::milliseconds(10),
      std::chrono::milliseconds(500));
  asio::steady_timer& timer = *sweepers[worker];
  timer.expires_after(period);
  timer.async_wait([this, worker](error_code ec) {
    if (ec) return;
    deadlines[worker]->sweep(Deadlines::Clock::now());
    sweep(worker);
  });
}

void HttpServer::Impl::accept(Listener& listener) {
  const std::size_t worker = listener.worker;
  auto accepted = [this, &listener, worker](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      // Small responses go out at once instead of waiting for the client's delayed ACK.
      socket.set_option(tcp::no_delay(true), ec);
      if (listener.tls)
        serveTlsConnection(std::move(socket), listener.peer, *tls, contexts[worker]);
      else
        serveConnection(std::move(socket), listener.peer, contexts[worker]);
      return accept(listener);
    }
    // Out of descriptors or the like: try again shortly rather than spin.
    log.warning("Accepting a connection failed: " + ec.message());
    listener.retry.expires_after(std::chrono::milliseconds(100));
    listener.retry.async_wait([this, &listener](error_code e) {
      if (!e) accept(listener);
    });
  };
  listener.acceptor.async_accept(listener.peer, std::move(accepted));
}

void HttpServer::Impl::arm(TaskTimer& t) {
  t.timer.expires_after(t.task.period);
  t.timer.async_wait([this, &t](error_code ec) {
    if (ec || !running) return;
    try {
      t.task.run();
    } catch (const std::exception& e) {
      log.error(std::string("A periodic task failed: ") + e.what());
    } catch (...) {
      log.error("A periodic task failed with an exception of unknown type");
    }
    arm(t);
  });
}

void HttpServer::Impl::teardown() {
  idle.clear();
  for (auto& worker : workers) worker->stop();
  for (std::thread& t : threads) t.join();
  threads.clear();
  {
    std::lock_guard<std::mutex> lock(mutex);
    timers.clear();
  }
  listeners.clear();
  sweepers.clear();
  // Destroying a context destroys its pending handlers and with them the connections.
  workers.clear();
  ioc = nullptr;
  contexts.clear();
  deadlines.clear();
  tls.reset();
  accessLog.reset();
  router.reset();
  httpPort = httpsPort = 0;
}

HttpServer::HttpServer(const config::ServerConfig& config, log::Logger& log, EntryHandler entry)
    : impl_(std::make_unique<Impl>(config, log, std::move(entry))) {
  impl_->limits.bodyLimit = config.settings.maxRequestSize;
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::setTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
  impl_->limits.readTimeout = read;
  impl_->limits.writeTimeout = write;
}

void HttpServer::start() {
  Impl& d = *impl_;
  if (d.running) return;
  const config::ServerOptions& options = d.config.options;
  try {
    d.router = std::make_unique<Router>(d.config, d.log, d.entry);
    d.accessLog = std::make_unique<log::AccessLog>(options.accessLog);
    const int threads = std::max(1, options.threads);
    for (int i = 0; i < threads; ++i) d.workers.push_back(std::make_unique<asio::io_context>(1));
    for (auto& worker : d.workers) {
      d.idle.push_back(asio::make_work_guard(*worker));
      d.deadlines.push_back(std::make_unique<Deadlines>());
      d.contexts.push_back(ConnectionContext{d.router.get(), &d.log, d.accessLog.get(), d.limits,
                                             d.deadlines.back().get()});
      d.sweepers.push_back(std::make_unique<asio::steady_timer>(*worker));
    }
    for (std::size_t i = 0; i < d.workers.size(); ++i) d.sweep(i);
    d.ioc = d.workers.front().get();
    if (options.httpAddress.empty() && options.httpsAddress.empty())
      throw WServer::Exception("No listening address: set http-address or https-address");
    if (!options.httpsAddress.empty()) d.tls = makeTlsContext(options);
    if (!options.httpAddress.empty()) d.bind(options.httpAddress, options.httpPort, false);
    if (!options.httpsAddress.empty()) d.bind(options.httpsAddress, options.httpsPort, true);

    for (auto& listener : d.listeners) d.accept(*listener);
    d.running = true;
    {
      std::lock_guard<std::mutex> lock(d.mutex);
      for (const Impl::Task& task : d.tasks) {
        d.timers.push_back(std::make_unique<Impl::TaskTimer>(*d.ioc, task));
        d.arm(*d.timers.back());
      }
    }
    // A client that goes away must not end the process; nor must a closed log pipe.
    std::signal(SIGPIPE, SIG_IGN);
    // Every connection costs a descriptor: take what the system allows, not the soft default.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    for (int i = 0; i < threads; ++i) {
      asio::io_context& worker = *d.workers[static_cast<std::size_t>(i)];
      d.threads.emplace_back([&d, &worker] {
        // The serving path catches its own errors; this only keeps a stray one from ending
        // the process.
        for (;;) {
          try {
            worker.run();
            return;
          } catch (const std::exception& e) {
            d.log.error(std::string("Worker thread: ") + e.what());
          }
        }
      });
    }
  } catch (const WServer::Exception&) {
    d.running = false;
    d.teardown();
    throw;
  } catch (const std::exception& e) {
    d.running = false;
    d.teardown();
    throw WServer::Exception(std::string("Cannot start the server: ") + e.what());
  }
  for (const auto& listener : d.listeners) {
    if (!listener->primary) continue;
    error_code ec;
    const tcp::endpoint local = listener->acceptor.local_endpoint(ec);
    d.log.info(std::string("Started server: ") + (listener->tls ? "https://" : "http://") +
               endpointText(local));
  }
}

void HttpServer::stop() {
  Impl& d = *impl_;
  if (!d.running) return;
  d.running = false;
  d.teardown();
  d.log.info("Stopped server: listeners and connections closed");
}

bool HttpServer::isRunning() const { return impl_->running; }

int HttpServer::httpPort() const { return impl_->running ? impl_->httpPort : 0; }

int HttpServer::httpsPort() const { return impl_->running ? impl_->httpsPort : 0; }

void HttpServer::every(std::chrono::milliseconds period, std::function<void()> task) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  d.tasks.push_back({period, std::move(task)});
  if (d.running && d.ioc) {
    d.timers.push_back(std::make_unique<Impl::TaskTimer>(*d.ioc, d.tasks.back()));
    d.arm(*d.timers.back());
  }
}

}  // namespace Wt::http
