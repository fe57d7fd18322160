// The benchmark's own client, for what wrk cannot do: sessions that a page confirms the way a
// browser does, pings of known sessions, and the time from exec to a listening socket.
// Every mode is bounded in time and prints one JSON object on the standard output.
//
//   bench_client sessions --port P [--path /] --count N [--connections C] [--time-limit S]
//                         [--ids-out FILE] [--sample K]
//   bench_client ping --port P [--path /] --ids FILE
//   bench_client startup --port P [--runs R] [--cpus 0-3] -- PROGRAM ARGS...
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Prints the reason and exits with status 2, apart from the 0 and 1 that the modes return.
[[noreturn]] void usage(const std::string& why) {
  std::cerr << "bench_client: " << why << "\n"
            << "usage: bench_client sessions|ping|startup --port P [options] (see the source)\n";
  std::exit(2);
}

// Options keyed without their leading dashes; a repeated option keeps its last value.
struct Args {
  std::map<std::string, std::string> named;
  std::vector<std::string> command;  // after "--"

  std::string text(const std::string& name, const std::string& fallback = "") const {
    auto it = named.find(name);
    return it == named.end() ? fallback : it->second;
  }
  // std::stol reads a leading number, so "12x" gives 12; only text with no leading number, or out
  // of range, ends the program through usage.
  long number(const std::string& name, long fallback) const {
    auto it = named.find(name);
    if (it == named.end()) return fallback;
    try {
      return std::stol(it->second);
    } catch (const std::exception&) {
      usage("--" + name + " needs a number");
    }
  }
};

// Reading starts at argv[2], past the program and mode: "--port 8080 -- ./app -x" gives port=8080
// and command "./app", "-x".
Args parseArgs(int argc, char** argv) {
  Args args;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      args.command.assign(argv + i + 1, argv + argc);
      break;
    }
    // rfind at position 0 is a prefix test: a word not starting with "--", or an option with no
    // value after it, is rejected.
    if (a.rfind("--", 0) != 0 || i + 1 >= argc) usage("bad argument " + a);
    args.named[a.substr(2)] = argv[++i];
  }
  return args;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The id that the page hands its script: "session":"<id>".
std::string sessionIdOf(const std::string& page) {
  static const std::string key = "\"session\":\"";
  const auto at = page.find(key);
  if (at == std::string::npos) return {};
  const auto from = at + key.size();
  // For a page holding "session":"abc1" the id is abc1; a missing key or closing quote gives an
  // empty id, which onPage counts as a failure.
  const auto end = page.find('"', from);
  return end == std::string::npos ? std::string() : page.substr(from, end - from);
}

// What a current desktop browser sends for a page and for the page's own XHR.
std::string pageRequest(const std::string& host, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host +
         "\r\n"
         "Connection: keep-alive\r\n"
         "Cache-Control: max-age=0\r\n"
         "sec-ch-ua: \"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\"\r\n"
         "sec-ch-ua-mobile: ?0\r\n"
         "sec-ch-ua-platform: \"Linux\"\r\n"
         "Upgrade-Insecure-Requests: 1\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/120.0.0.0 Safari/537.36\r\n"
         "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
         "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7\r\n"
         "Sec-Fetch-Site: none\r\n"
         "Sec-Fetch-Mode: navigate\r\n"
         "Sec-Fetch-User: ?1\r\n"
         "Sec-Fetch-Dest: document\r\n"
         "Accept-Encoding: gzip, deflate, br\r\n"
         "Accept-Language: en-GB,en-US;q=0.9,en;q=0.8\r\n"
         "\r\n";
}

std::string pingRequest(const std::string& host, const std::string& path, const std::string& id) {
  // The id goes into the body as it is; Content-Length is taken from that body, so a 16-character
  // id gives 20.
  const std::string body = "wtd=" + id;
  return "POST " + path + "?request=ping HTTP/1.1\r\nHost: " + host +
         "\r\n"
         "Connection: keep-alive\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/120.0.0.0 Safari/537.36\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Accept: */*\r\n"
         "Origin: http://" +
         host + "\r\nReferer: http://" + host + path +
         "\r\n"
         "Accept-Encoding: gzip, deflate, br\r\n"
         "Accept-Language: en-GB,en-US;q=0.9,en;q=0.8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Shared by the connections of one run; the io_context runs on one thread.
struct Run {
  // Only its handlers touch the counters below, so they are plain longs without locks.
  asio::io_context ioc;
  tcp::endpoint server;
  std::string host, path;
  long count = 0;      // sessions to start (sessions mode)
  long claimed = 0;    // sessions asked for so far
  long confirmed = 0;  // pages whose ping was answered 200
  long failed = 0;     // errors, unexpected statuses, pages without an id
  // Once failed reaches this, fail stops the io_context, so a server refusing every connection
  // does not spin until the time limit.
  long maxFailures = 1000;
  std::vector<std::string> ids;  // confirmed, in order
  std::string firstError;
  std::vector<std::string> toPing;  // ping mode
  // Each worker takes the id at this index and advances it, so no id is handed out twice.
  std::size_t nextPing = 0;
  std::map<int, long> statuses;  // ping mode: answers by status
  long active = 0;               // connections; the run ends when none is left

  void fail(const std::string& what) {
    if (firstError.empty()) firstError = what;
    if (++failed >= maxFailures) ioc.stop();
  }
};

// One keep-alive connection. In sessions mode: page, then its ping, again until the count is
// claimed. In ping mode: one ping after another from the shared list.
class Worker : public std::enable_shared_from_this<Worker> {
 public:
  // Each Worker counts itself into active for its lifetime; handlers keep it alive through the
  // shared_ptr they capture.
  Worker(Run& run, bool pingOnly) : run_(run), pingOnly_(pingOnly), socket_(run.ioc) {
    ++run_.active;
  }
  ~Worker() {
    // The last Worker to go stops the io_context, which ends run() in the mode function.
    if (--run_.active == 0) run_.ioc.stop();
  }

  void start() {
    socket_.async_connect(run_.server, [self = shared_from_this()](beast::error_code ec) {
      if (ec) {
        // A failed connect is counted and replaced by a fresh Worker that connects again, until
        // the failure or time limit stops the loop.
        self->run_.fail("connect: " + ec.message());
        return self->restart();
      }
      // Turns off Nagle's algorithm so each small request is sent at once.
      self->socket_.set_option(tcp::no_delay(true));
      self->next();
    });
  }

 private:
  void restart() {
    beast::error_code ignored;
    socket_.close(ignored);
    if (run_.ioc.stopped()) return;
    // The fresh Worker is made while this one is still held by the running handler, so active
    // never reaches zero in between; once the run has stopped, no replacement is made.
    auto fresh = std::make_shared<Worker>(run_, pingOnly_);
    fresh->start();
  }

  void next() {
    if (pingOnly_) {
      // With nothing left, the socket is closed and no pending operation holds this Worker, so it
      // is destroyed when the handler returns.
      if (run_.nextPing >= run_.toPing.size()) return close();
      id_ = run_.toPing[run_.nextPing++];
      return send(pingRequest(run_.host, run_.path, id_), &Worker::onPing);
    }
    if (run_.claimed >= run_.count) return close();
    // Claimed before the page is sent, so connections sharing the count never ask for more; with
    // count 100 and 32 connections, claiming stops at 100.
    ++run_.claimed;
    pageSent_ = true;
    send(pageRequest(run_.host, run_.path), &Worker::onPage);
  }

  void close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  using Handler = void (Worker::*)();
  void send(std::string request, Handler then) {
    // out_ keeps the request alive until async_write is done with the buffer.
    out_ = std::move(request);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this(), then](beast::error_code ec, std::size_t) {
                        if (ec) {
                          self->run_.fail("write: " + ec.message());
                          return self->retry();
                        }
                        // A beast parser reads one message, so each response gets a fresh one;
                        // buffer_ is kept since it may already hold bytes that follow.
                        self->parser_.emplace();
                        // A body above 1 MiB makes the read fail, which counts as a failure and
                        // reconnects.
                        self->parser_->body_limit(1 << 20);
                        http::async_read(self->socket_, self->buffer_, *self->parser_,
                                         [self, then](beast::error_code ec, std::size_t) {
                                           if (ec) {
                                             self->run_.fail("read: " + ec.message());
                                             return self->retry();
                                           }
                                           ((*self).*then)();
                                         });
                      });
  }

  // A session asked for on a connection that broke is given back, so the count stays exact.
  void retry() {
    // pageSent_ is true only between sending a page and its answer, so a break during the
    // confirming ping is not given back; in ping mode the id in flight is not pinged again.
    if (!pingOnly_ && pageSent_) --run_.claimed;
    pageSent_ = false;
    restart();
  }

  void onPage() {
    pageSent_ = false;  // answered: from here on it counts as confirmed or failed
    const auto& res = parser_->get();
    if (res.result_int() != 200) {
      run_.fail("page: status " + std::to_string(res.result_int()));
      return keepOrRestart(res.keep_alive());
    }
    std::string body = res.body();
    // Only gzip is decoded; a body in any other encoding is searched for the id as it arrived.
    if (res[http::field::content_encoding] == "gzip") {
      try {
        body = testsupport::gunzip(body);
      } catch (const std::exception&) {
        body.clear();  // counted below as a page without an id
      }
    }
    id_ = sessionIdOf(body);
    if (id_.empty()) {
      run_.fail("page without a session id");
      return keepOrRestart(res.keep_alive());
    }
    send(pingRequest(run_.host, run_.path, id_), &Worker::onConfirm);
  }

  void onConfirm() {
    const auto& res = parser_->get();
    if (res.result_int() == 200) {
      ++run_.confirmed;
      run_.ids.push_back(id_);
      // Reaching the count stops the run at once; answers still in flight on other connections are
      // not read.
      if (run_.confirmed >= run_.count) run_.ioc.stop();
    } else {
      run_.fail("confirming ping: status " + std::to_string(res.result_int()));
    }
    keepOrRestart(res.keep_alive());
  }

  void onPing() {
    const auto& res = parser_->get();
    // Only answers that arrived are counted here; broken connections go to failed instead.
    ++run_.statuses[res.result_int()];
    keepOrRestart(res.keep_alive());
  }

  void keepOrRestart(bool keepAlive) {
    // The server's keep-alive flag decides: reuse this connection, or close it and let a fresh
    // Worker connect.
    if (keepAlive) return next();
    restart();
  }

  Run& run_;
  bool pingOnly_;
  bool pageSent_ = false;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::string_body>> parser_;
  std::string out_;
  std::string id_;
};

void setUp(Run& run, const Args& args) {
  const long port = args.number("port", 0);
  // A missing or zero port ends the program through usage; the server is always reached on the
  // loopback address.
  if (port <= 0 || port > 65535) usage("--port is required");
  run.server =
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  run.host = "127.0.0.1:" + std::to_string(port);
  run.path = args.text("path", "/");
}

// Stops the run when the time is up, whatever is still in flight.
void limitTime(Run& run, asio::steady_timer& timer, long seconds) {
  timer.expires_after(std::chrono::seconds(seconds));
  timer.async_wait([&run](beast::error_code ec) {
    // An error here means the timer was cancelled, so only a real expiry stops the run.
    if (!ec) run.ioc.stop();
  });
}

int sessionsMode(const Args& args) {
  Run run;
  setUp(run, args);
  run.count = args.number("count", 100000);
  // 0 gives one connection and 5000 gives 1024.
  const long connections = std::clamp(args.number("connections", 32), 1L, 1024L);
  const long timeLimit = args.number("time-limit", 120);
  const auto start = Clock::now();
  for (long i = 0; i < connections; ++i) std::make_shared<Worker>(run, false)->start();
  asio::steady_timer timer(run.ioc);
  limitTime(run, timer, timeLimit);
  // Returns when the count is confirmed, the last Worker is gone, the failure limit is hit or the
  // time limit expires.
  run.ioc.run();
  const double seconds = msSince(start) / 1000;

  const std::string idsOut = args.text("ids-out");
  if (!idsOut.empty()) {
    // The first and the last sessions: the oldest tell whether any expired, the newest whether
    // the last ones are there.
    const std::size_t half = static_cast<std::size_t>(std::max(1L, args.number("sample", 200) / 2));
    std::ofstream out(idsOut);
    for (std::size_t i = 0; i < run.ids.size(); ++i)
      if (i < half || i + half >= run.ids.size()) out << run.ids[i] << '\n';
  }
  std::cout << "{\"requested\":" << run.count << ",\"confirmed\":" << run.confirmed
            << ",\"failed\":" << run.failed << ",\"seconds\":" << seconds
            << ",\"pageRequestBytes\":" << pageRequest(run.host, run.path).size()
            << ",\"firstError\":\"" << run.firstError << "\"}" << std::endl;
  return run.confirmed == run.count ? 0 : 1;
}

int pingMode(const Args& args) {
  Run run;
  setUp(run, args);
  // One id per line, as written by --ids-out; blank lines are skipped.
  std::ifstream in(args.text("ids"));
  if (!in) usage("--ids FILE is required");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) run.toPing.push_back(line);
  for (int i = 0; i < 8; ++i) std::make_shared<Worker>(run, true)->start();
  asio::steady_timer timer(run.ioc);
  limitTime(run, timer, args.number("time-limit", 30));
  run.ioc.run();
  // pinged is the number of ids read, not the number answered before the run stopped.
  std::cout << "{\"pinged\":" << run.toPing.size() << ",\"failed\":" << run.failed
            << ",\"statuses\":{";
  const char* sep = "";
  for (const auto& [status, n] : run.statuses) {
    std::cout << sep << '"' << status << "\":" << n;
    sep = ",";
  }
  std::cout << "}}" << std::endl;
  return 0;
}

// A blocking connect to the loopback port: success means something listens there. The socket is
// closed either way.
bool portAccepts(const sockaddr_in& address) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return ok;
}

// "0-3" or "0,2,4-5".
cpu_set_t parseCpus(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::istringstream in(list);
  for (std::string part; std::getline(in, part, ',');) {
    const auto dash = part.find('-');
    // "0,2,4-5" sets CPUs 0, 2, 4 and 5; a part without a dash sets one CPU, and std::stoi throws
    // on text that is not a number.
    const int from = std::stoi(part.substr(0, dash));
    const int to = dash == std::string::npos ? from : std::stoi(part.substr(dash + 1));
    for (int c = from; c <= to; ++c) CPU_SET(c, &set);
  }
  return set;
}

int startupMode(const Args& args) {
  const long port = args.number("port", 0);
  if (port <= 0 || port > 65535) usage("--port is required");
  if (args.command.empty()) usage("startup needs -- PROGRAM ARGS...");
  const long runs = std::clamp(args.number("runs", 20), 1L, 1000L);
  const std::string cpus = args.text("cpus");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  std::vector<char*> argv;
  // The pointers point into args.command, which outlives every fork; execv needs the final nullptr
  // and does not search PATH, so PROGRAM must be a path.
  for (const std::string& a : args.command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<double> times;
  std::string error;
  for (long i = 0; i < runs && error.empty(); ++i) {
    // Checked before each run: a port already taken would make the child look ready at once.
    if (portAccepts(address)) {
      error = "something already listens on the port";
      break;
    }
    // Timing starts before fork, so each figure covers fork, exec and the program's own start-up.
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
      error = std::string("fork: ") + std::strerror(errno);
      break;
    }
    if (pid == 0) {
      if (!cpus.empty()) {
        const cpu_set_t set = parseCpus(cpus);
        // pid 0 is the calling process, the child; the affinity is kept across execv.
        sched_setaffinity(0, sizeof set, &set);
      }
      // Its output would mix with the figures on the standard output.
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::execv(argv[0], argv.data());
      // Reached only if execv fails; _exit skips exit handlers and the stdio buffers copied from
      // the parent, which then sees an early exit.
      _exit(127);
    }
    bool up = false;
    while (!up) {
      up = portAccepts(address);
      if (up) break;
      int status = 0;
      // WNOHANG returns the pid only once the child has exited, which also reaps it.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        error = "the program exited before it listened";
        break;
      }
      if (msSince(start) > 10000) {
        error = "the program did not listen within 10 s";
        break;
      }
    }
    // Only runs that came up are timed; a failed run sets error and ends the loop.
    if (up) times.push_back(msSince(start));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::sort(times.begin(), times.end());
  std::cout << "{\"runs\":" << times.size();
  if (!times.empty()) {
    const std::size_t n = times.size();
    // For 3, 5, 8, 10 ms the median is (5 + 8) / 2 = 6.5; for 3, 5, 8 it is 5.
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::cout << ",\"medianMs\":" << median << ",\"minMs\":" << times.front()
              << ",\"maxMs\":" << times.back();
  }
  std::cout << ",\"error\":\"" << error << "\"}" << std::endl;
  return error.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage("no mode given");
  const std::string mode = argv[1];
  const Args args = parseArgs(argc, argv);
  if (mode == "sessions") return sessionsMode(args);
  if (mode == "ping") return pingMode(args);
  if (mode == "startup") return startupMode(args);
  usage("unknown mode " + mode);
}
