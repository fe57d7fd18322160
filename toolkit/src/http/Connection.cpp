#include "http/Connection.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

#include "http/HttpDate.h"
#include "http/Path.h"
#include "http/StaticFiles.h"

namespace Wt::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// After the last response, what the client still sends is read and dropped for a while, so
// that closing with unread data does not reset the connection before the client has read.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 256 * 1024;

std::string peerAddress(const tcp::endpoint& peer) {
  asio::ip::address a = peer.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

// Over TLS a file goes out in pieces of this size, each read as it is needed.
constexpr std::size_t kFilePiece = 64 * 1024;

// Header names are tokens; a value may hold no line break or NUL. Checked a byte at a time
// from a table, since every header of every response passes here.
struct HeaderChars {
  bool token[256] = {};
  HeaderChars() {
    for (int c = '0'; c <= '9'; ++c) token[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) token[c] = token[c - 'a' + 'A'] = true;
    for (const char* p = "!#$%&'*+-.^_`|~"; *p; ++p) token[static_cast<unsigned char>(*p)] = true;
  }
};
const HeaderChars kHeaderChars;

bool isToken(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!kHeaderChars.token[static_cast<unsigned char>(c)]) return false;
  return true;
}

bool isFieldValue(const std::string& value) {
  for (const char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// The Date header changes once a second; formatting it for every response is wasted work.
const std::string& currentHttpDate() {
  thread_local std::time_t formatted = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != formatted) {
    text = formatHttpDate(now);
    formatted = now;
  }
  return text;
}

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>>,
                   private Deadlines::Entry {
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

 public:
  template <class... Extra>
  Connection(const ConnectionContext& context, std::string client, tcp::socket&& socket,
             Extra&... extra)
      : stream_(std::move(socket), extra...), context_(context), client_(std::move(client)) {}

  ~Connection() override {
    if (watched_) context_.deadlines->remove(*this);
  }

  void run() {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
  }

 private:
  tcp::socket& lowest() { return beast::get_lowest_layer(stream_); }
  const Limits& limits() const { return context_.limits; }

  // The sweep of this worker's deadlines ends the connection once this time has passed.
  void expiresAfter(std::chrono::milliseconds timeout) { due_ = Deadlines::Clock::now() + timeout; }

  void expire() override {
    timedOut_ = true;
    beast::error_code ignored;
    lowest().close(ignored);  // pending operations end with operation_aborted
  }

  void begin() {
    context_.deadlines->add(*this);
    watched_ = true;
    if constexpr (kTls) {
      expiresAfter(limits().readTimeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->dropped(ec, "TLS handshake");
                                self->readRequest();
                              });
    } else {
      readRequest();
    }
  }

  void readRequest() {
    // A fresh parser per request: limits and state never carry over.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().headerLimit));
    parser_->body_limit(limits().bodyLimit);
    // One deadline for the whole request, so a client that trickles bytes is still dropped.
    expiresAfter(limits().readTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                               self->onHeader(ec);
                             });
  }

  void onHeader(beast::error_code ec) {
    if (ec) return readFailed(ec);
    arrived_ = std::chrono::system_clock::now();
    const auto& req = parser_->get();
    if (context_.accessLog->enabled())
      requestLine_ = std::string(req.method_string()) + " " + std::string(req.target()) +
                     (req.version() == 10 ? " HTTP/1.0" : " HTTP/1.1");
    if (!framingIsSound(req)) return refuse(400);
    // HTTP/1.0 has no interim responses: such a client would take it for the answer.
    if (req.version() >= 11 && !parser_->is_done() &&
        beast::iequals(req[bhttp::field::expect], "100-continue")) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      expiresAfter(limits().writeTimeout);
      asio::async_write(stream_, asio::buffer(kContinue, sizeof kContinue - 1),
                        [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->dropped(ec, "write");
                          self->expiresAfter(self->limits().readTimeout);
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  // Where two parties could read different message boundaries or hosts out of one request
  // (request smuggling), it is refused: a transfer coding that does not end in chunked, any
  // transfer coding in HTTP/1.0, and an HTTP/1.1 request without exactly one Host.
  bool framingIsSound(const bhttp::request<bhttp::string_body>& req) const {
    if (req.count(bhttp::field::transfer_encoding) > 0 &&
        (req.version() < 11 || !parser_->chunked()))
      return false;
    const std::size_t hosts = req.count(bhttp::field::host);
    return hosts == 1 || (hosts == 0 && req.version() < 11);
  }

  void readBody() {
    if (parser_->is_done()) return handle();
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->readFailed(ec);
                        self->handle();
                      });
  }

  void readFailed(beast::error_code ec) {
    // The client closed between two requests: the normal end of a connection.
    if (ec == bhttp::error::end_of_stream) return close();
    if (ec == bhttp::error::header_limit) return refuse(431);
    if (ec == bhttp::error::body_limit) return refuse(413);
    if (&ec.category() == &bhttp::make_error_code(bhttp::error::bad_target).category())
      return refuse(400);
    dropped(ec, "read");
  }

  // Answers a request that cannot be read to its end, and closes.
  void refuse(int status) {
    arrived_ = std::chrono::system_clock::now();
    const auto& req = parser_->get();
    requestLine_ =
        req.target().empty() || !context_.accessLog->enabled()
            ? std::string()
            : std::string(req.method_string()) + " " + std::string(req.target()) + " HTTP/1.1";
    version_ = 11;
    keepAlive_ = false;
    head_ = false;
    context_.log->debug("Refused a request from " + client_ + ": " + std::to_string(status));
    send(statusResponse(status));
  }

  void handle() {
    auto& req = parser_->get();
    version_ = req.version();
    keepAlive_ = req.keep_alive();
    head_ = req.method() == bhttp::verb::head;
    Response response;
    try {
      Request request;
      request.method = std::string(req.method_string());
      request.target = std::string(req.target());
      if (!parseTarget(request.target, request.path, request.query)) {
        keepAlive_ = false;
        response = statusResponse(400);
      } else {
        for (const auto& f : req)
          request.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        request.body = std::move(req.body());
        request.clientAddress = client_;
        request.secure = kTls;
        response = context_.router->handle(request);
      }
    } catch (const std::exception& e) {
      context_.log->error("Request from " + client_ + " failed: " + e.what());
      response = statusResponse(500);
    }
    send(std::move(response));
  }

  // The status line and headers, written by hand: the server alone frames the message, and
  // no header of a handler may smuggle in a line of its own.
  void writeHead(const Response& response, std::uint64_t length, bool withLength) {
    std::string& h = headText_;
    h.clear();
    h += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    h += std::to_string(response.status);
    h += ' ';
    const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(response.status));
    h.append(reason.data(), reason.size());
    h += "\r\n";
    bool dated = false;
    for (const auto& [name, value] : response.headers) {
      if (!isToken(name) || beast::iequals(name, "Content-Length") ||
          beast::iequals(name, "Transfer-Encoding") || beast::iequals(name, "Connection") ||
          !isFieldValue(value))
        continue;
      dated = dated || beast::iequals(name, "Date");
      h += name;
      h += ": ";
      h += value;
      h += "\r\n";
    }
    // No browser may guess a type other than the one that is declared.
    h += "X-Content-Type-Options: nosniff\r\n";
    if (!dated) {
      h += "Date: ";
      h += currentHttpDate();
      h += "\r\n";
    }
    if (withLength) {
      h += "Content-Length: ";
      h += std::to_string(length);
      h += "\r\n";
    }
    if (version_ >= 11 && !keepAlive_) h += "Connection: close\r\n";
    if (version_ == 10 && keepAlive_) h += "Connection: keep-alive\r\n";
    h += "\r\n";
  }

  void send(Response response) {
    status_ = response.status;
    const bool bodiless =
        response.status / 100 == 1 || response.status == 204 || response.status == 304;
    const std::uint64_t length = response.file         ? response.file->size()
                                 : response.sharedBody ? response.sharedBody->size()
                                                       : response.body.size();
    // A HEAD answer tells the length of the body that a GET would get, when it can be told.
    writeHead(response, length, !bodiless && (response.lengthKnown || !head_));
    bytes_ = bodiless || head_ ? 0 : length;
    if (bytes_ == 0) return transmit(asio::const_buffer(), true);
    if (response.file) {
      file_ = std::move(response.file);
      fileOffset_ = 0;
      // Plain connections send the head, then let the kernel copy the file to the socket.
      if constexpr (!kTls) return transmit(asio::const_buffer(), true);
      return nextFilePiece();
    }
    if (response.sharedBody) {
      held_ = std::move(response.sharedBody);
      return transmit(asio::buffer(*held_), true);
    }
    body_ = std::move(response.body);
    transmit(asio::buffer(body_), true);
  }

  // The head and the body in one write: one system call for most answers.
  void transmit(asio::const_buffer body, bool withHead) {
    // An empty first buffer would make a TLS stream write nothing, again and again.
    pending_ =
        withHead ? Pending({asio::buffer(headText_), body}) : Pending({body, asio::const_buffer()});
    writePending();
  }

  // Sends what is left of the file with sendfile: no copy through this process, no buffer.
  void sendFile() {
    const int socket = lowest().native_handle();
    beast::error_code ec;
    lowest().native_non_blocking(true, ec);  // a slow client must not hold the thread
    for (;;) {
      const std::uint64_t left = file_->size() - fileOffset_;
      if (left == 0) return written();
      auto offset = static_cast<off_t>(fileOffset_);
      const ssize_t n =
          ::sendfile(socket, file_->fd(), &offset,
                     static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 30)));
      if (n > 0) {
        fileOffset_ = static_cast<std::uint64_t>(offset);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        expiresAfter(limits().writeTimeout);
        return lowest().async_wait(tcp::socket::wait_write,
                                   [self = this->shared_from_this()](beast::error_code ec) {
                                     if (ec) return self->dropped(ec, "write");
                                     self->sendFile();
                                   });
      }
      return fileFailed(n);
    }
  }

  // A file that shrank since its length was sent cannot be framed any more.
  void fileFailed(ssize_t n) {
    const int error = errno;
    if (n < 0 && (error == EPIPE || error == ECONNRESET))
      return dropped(beast::error_code(error, boost::system::system_category()), "write");
    context_.log->error("Cannot send a static file to " + client_ + ": " +
                        (n < 0 ? std::strerror(error) : "it has become shorter"));
    beast::error_code ignored;
    lowest().close(ignored);
  }

  void nextFilePiece() {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_->size() - fileOffset_, kFilePiece));
    // Not zeroed: every byte sent is read into it first. Kept for the connection's next file.
    if (!piece_) piece_.reset(new char[kFilePiece]);
    ssize_t n;
    do {
      n = ::pread(file_->fd(), piece_.get(), want, static_cast<off_t>(fileOffset_));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return fileFailed(n);
    const bool first = fileOffset_ == 0;
    fileOffset_ += static_cast<std::uint64_t>(n);
    transmit(asio::const_buffer(piece_.get(), static_cast<std::size_t>(n)), first);
  }

  // Piece by piece, each with its own deadline: a large file to a slow but steady client is
  // fine, a client that stops reading is not.
  void writePending() {
    expiresAfter(limits().writeTimeout);
    stream_.async_write_some(
        pending_, [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
          if (ec) return self->dropped(ec, "write");
          self->pending_.consume(n);
          if (beast::buffer_bytes(self->pending_) > 0) return self->writePending();
          if (self->file_ && self->fileOffset_ < self->file_->size()) {
            if constexpr (kTls) return self->nextFilePiece();
            return self->sendFile();
          }
          self->written();
        });
  }

  void written() {
    held_.reset();
    file_.reset();
    body_.clear();
    context_.accessLog->write({client_, arrived_, requestLine_, status_, bytes_});
    if (!keepAlive_) return close();
    readRequest();
  }

  void close() {
    if constexpr (kTls) {
      expiresAfter(limits().writeTimeout);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        // Whether the peer answered our close_notify changes nothing now.
        beast::error_code ignored;
        self->lowest().close(ignored);
      });
    } else {
      beast::error_code ec;
      lowest().shutdown(tcp::socket::shutdown_send, ec);
      expiresAfter(kLingerTime);
      linger();
    }
  }

  void linger() {
    buffer_.consume(buffer_.size());
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->lingered_ += n;
                              if (ec || self->lingered_ > kLingerBytes) {
                                beast::error_code ignored;
                                return void(self->lowest().close(ignored));
                              }
                              self->linger();
                            });
  }

  void dropped(beast::error_code ec, const char* what) {
    // A timeout has closed the socket already; a TLS peer gone without close_notify says
    // nothing worth a line.
    if (timedOut_)
      context_.log->debug("Dropped the connection from " + client_ + ": " + what + " timed out");
    else if (ec != asio::error::operation_aborted && ec != asio::ssl::error::stream_truncated)
      context_.log->debug("Dropped the connection from " + client_ + ": " + what + ": " +
                          ec.message());
    beast::error_code ignored;
    lowest().close(ignored);
  }

  Stream stream_;
  const ConnectionContext& context_;
  const std::string client_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::chrono::system_clock::time_point arrived_;
  std::string requestLine_;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool head_ = false;
  int status_ = 0;
  std::uint64_t bytes_ = 0;
  std::size_t lingered_ = 0;
  // The answer being written.
  using Pending = beast::buffers_suffix<std::array<asio::const_buffer, 2>>;
  std::string headText_;
  std::string body_;
  std::shared_ptr<const std::string> held_;
  std::shared_ptr<const OpenFile> file_;
  std::uint64_t fileOffset_ = 0;
  std::unique_ptr<char[]> piece_;
  Pending pending_;
  bool watched_ = false;
  bool timedOut_ = false;
};

}  // namespace

void Deadlines::add(Entry& e) {
  e.prev_ = head_.prev_;
  e.next_ = &head_;
  head_.prev_->next_ = &e;
  head_.prev_ = &e;
  ++size_;
}

void Deadlines::remove(Entry& e) {
  e.prev_->next_ = e.next_;
  e.next_->prev_ = e.prev_;
  e.prev_ = e.next_ = nullptr;
  --size_;
}

void Deadlines::sweep(Clock::time_point now) {
  for (Entry* e = head_.next_; e != &head_;) {
    Entry* next = e->next_;  // expire() only closes a socket; the entry stays until destroyed
    if (e->due_ < now) {
      e->due_ = Clock::time_point::max();
      e->expire();
    }
    e = next;
  }
}

void serveConnection(tcp::socket socket, const tcp::endpoint& peer,
                     const ConnectionContext& context) {
  std::string client = peerAddress(peer);
  std::make_shared<Connection<tcp::socket>>(context, std::move(client), std::move(socket))->run();
}

void serveTlsConnection(tcp::socket socket, const tcp::endpoint& peer, asio::ssl::context& tls,
                        const ConnectionContext& context) {
  std::string client = peerAddress(peer);
  std::make_shared<Connection<beast::ssl_stream<tcp::socket>>>(context, std::move(client),
                                                               std::move(socket), tls)
      ->run();
}

}  // namespace Wt::http
