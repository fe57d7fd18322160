/*
 * Helpers for tests that talk to a running server: a temporary folder removed with its contents,
 * whole-file reading, gzip decoding, and a blocking socket client that can speak TLS.
 * TestClient::send writes exactly the given bytes. read feeds received bytes into a Beast response
 * parser until one whole response is parsed. Bytes past that response stay in buffered_ for the
 * next read, so pipelined responses can be read one after another. receive is the only method that
 * reads the socket; it reports end of stream as 0 and a timeout as -1, which read and closedWithin
 * turn into errors or results.
 */
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;
namespace bhttp = boost::beast::http;

TempDir::TempDir() {
  // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must be a mutable string whose
  // own buffer is passed; afterwards that buffer holds the name of the folder it created.
  std::string pattern = (fs::temp_directory_path() / "wt-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors go into ec rather than being thrown, because a destructor that throws during unwinding
  // ends the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
  const fs::path full = fs::path(path_) / relative;
  // The folders on the way are made first, so write("a/b/c.txt", ...) works in a fresh folder.
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  // The stream is checked only after writing, so this one test catches both a failed open and a
  // failed write.
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full.string();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // When the file cannot be opened, nothing is copied and the result is "" rather than an
  // exception.
  s << in.rdbuf();
  return s.str();
}

std::string gunzip(const std::string& data) {
  z_stream z{};
  // windowBits 15 is the largest window; adding 16 makes zlib expect a gzip header and trailer
  // instead of a zlib one.
  if (inflateInit2(&z, 16 + 15) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  // Each pass inflates into a 16 KiB chunk and appends what it produced. The loop ends on
  // Z_STREAM_END or on any error, such as input that runs out before the trailer; the check after
  // inflateEnd reports both as an error.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("not a whole gzip stream");
  return out;
}

std::string Reply::header(const std::string& name) const {
  // Names compare without regard to case, so header("content-type") finds "Content-Type"; the
  // first match wins.
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return std::string();
}

bool Reply::has(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
  return false;
}

namespace {

void setReceiveTimeout(int fd, std::chrono::seconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count());
  // SO_RCVTIMEO bounds each blocking recv or SSL_read. When it expires, errno is EAGAIN or
  // EWOULDBLOCK, which receive maps to -1.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

TestClient::TestClient(int port, const std::string& caFile, const std::string& host) {
  sockaddr_storage addr{};
  socklen_t length = 0;
  // A colon can only appear in an IPv6 literal, so such a host is treated as IPv6 and anything
  // else as IPv4.
  if (host.find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr);
    length = sizeof *a6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a4->sin_addr);
    length = sizeof *a4;
  }
  fd_ = ::socket(addr.ss_family, SOCK_STREAM, 0);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    // errno is copied before close, which may overwrite it.
    const std::string reason = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("connect: " + reason);
  }
  setReceiveTimeout(fd_, std::chrono::seconds(30));
  timeval tv{30, 0};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Without a CA file the client stays plain TCP, and ssl_ stays null; send and receive branch on
  // that.
  if (caFile.empty()) return;
  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr) != 1)
    throw std::runtime_error("cannot load " + caFile);
  ssl_ = SSL_new(ctx_);
  // set1_host makes verification require a certificate for "localhost", and the SNI name sent in
  // the handshake is the same.
  SSL_set1_host(ssl_, "localhost");
  SSL_set_tlsext_host_name(ssl_, "localhost");
  SSL_set_fd(ssl_, fd_);
  if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS handshake failed");
}

TestClient::~TestClient() {
  // The SSL object is freed before the context it was made from, then the socket is closed.
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

void TestClient::send(const std::string& bytes) {
  std::size_t done = 0;
  // A single write may send only part of the bytes, so the loop resumes from done. MSG_NOSIGNAL
  // turns a closed peer into an error return instead of SIGPIPE.
  while (done < bytes.size()) {
    const long n = ssl_
                       ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                       : ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    done += static_cast<std::size_t>(n);
  }
}

long TestClient::receive() {
  char chunk[16384];
  long n;
  if (ssl_) {
    n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0) {
      const int err = SSL_get_error(ssl_, static_cast<int>(n));
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      if (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
      return 0;  // a reset or a close without notify: the connection is over either way
    }
  } else {
    n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : 0;
  }
  buffered_.append(chunk, static_cast<std::size_t>(n));
  return n;
}

Reply TestClient::read(bool head) {
  bhttp::response_parser<bhttp::string_body> parser;
  // skip(head) tells the parser that no body follows, even when Content-Length says otherwise.
  // eager(true) lets one put call parse the body along with the header. The body limit is 256 MiB.
  parser.skip(head);
  parser.eager(true);
  parser.body_limit(256 * 1024 * 1024);
  boost::beast::error_code ec;
  for (;;) {
    if (!buffered_.empty()) {
      const std::size_t used =
          parser.put(boost::asio::buffer(buffered_.data(), buffered_.size()), ec);
      buffered_.erase(0, used);
      if (ec && ec != bhttp::error::need_more)
        throw std::runtime_error("bad response: " + ec.message());
      if (parser.is_done()) break;
      // The loop goes on parsing when bytes were used and some remain, for example a header parsed
      // by one call and its body by the next. When nothing was used, the parser needs more bytes
      // than it has, so it receives.
      if (used > 0 && !buffered_.empty()) continue;
    }
    const long n = receive();
    if (n < 0) throw std::runtime_error("no response in time");
    if (n == 0) {
      // At end of stream, put_eof completes a response whose body lasts until the close; anything
      // else still unfinished is an error.
      parser.put_eof(ec);
      if (ec || !parser.is_done()) throw std::runtime_error("connection closed before a response");
      break;
    }
  }
  Reply reply;
  const auto& msg = parser.get();
  reply.status = static_cast<int>(msg.result_int());
  for (const auto& f : msg)
    reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  reply.body = msg.body();
  reply.keepAlive = msg.keep_alive();
  return reply;
}

bool TestClient::closedWithin(std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The receive timeout drops to one second, so the deadline is checked at least that often; a
  // timeout (-1) just loops, and any data is discarded. The 30-second timeout is not restored.
  setReceiveTimeout(fd_, std::chrono::seconds(1));
  while (std::chrono::steady_clock::now() < end) {
    const long n = receive();
    buffered_.clear();
    if (n == 0) return true;
  }
  return false;
}

Reply get(int port, const std::string& target, const std::string& headers) {
  TestClient client(port);
  // Extra headers must each end in CRLF, as in "Accept-Encoding: gzip\r\n", because the blank line
  // that ends the request is appended after them.
  client.send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n");
  return client.read();
}

}  // namespace testsupport
