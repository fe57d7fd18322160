/*
 * Decides whether an HTTP response is gzipped, and gzips it. compressResponse checks the status
 * and type and marks Vary, then asks gzipPays, which combines the size bounds, isCompressible and
 * acceptsGzip on Accept-Encoding. When it pays, the body is compressed by gzip and markGzipped
 * sets the headers. gzip keeps one libdeflate compressor per thread and level.
 */
#include "http/Compression.h"

#include <libdeflate.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "config/Values.h"

namespace Wt::http {
namespace {

// Below this a gzip header costs more than it saves.
constexpr std::size_t kMinimumSize = 256;
// A larger file is streamed as it is rather than held compressed in memory.
constexpr std::uint64_t kMaximumFileSize = 4 * 1024 * 1024;

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool acceptsGzip(const std::string& acceptEncoding) {
  std::optional<bool> gzip, any;
  std::size_t start = 0;
  // Runs once per comma-separated item, so an empty header still yields one empty item.
  while (start <= acceptEncoding.size()) {
    std::size_t end = acceptEncoding.find(',', start);
    if (end == std::string::npos) end = acceptEncoding.size();
    const std::string item = acceptEncoding.substr(start, end - start);
    start = end + 1;
    const std::size_t semi = item.find(';');
    const std::string coding = config::trim(item.substr(0, semi));
    double q = 1;
    if (semi != std::string::npos) {
      const std::string param = config::trim(item.substr(semi + 1));
      if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
        q = std::strtod(param.c_str() + 2, nullptr);
    }
    if (strcasecmp(coding.c_str(), "gzip") == 0 || strcasecmp(coding.c_str(), "x-gzip") == 0)
      gzip = q > 0;
    else if (coding == "*")
      any = q > 0;
  }
  // The last explicit gzip item wins over "*": "gzip;q=0, *" refuses, "br, *;q=0.5" accepts, and
  // an empty header refuses.
  if (gzip) return *gzip;
  return any.value_or(false);
}

bool isCompressible(const std::string& contentType) {
  std::string type = contentType.substr(0, contentType.find(';'));
  type = config::trim(type);
  // "Text/HTML; charset=utf-8" becomes "text/html", which matches the text/ prefix.
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type.compare(0, 5, "text/") == 0 || type == "application/javascript" ||
         type == "application/json" || type == "application/xml" || type == "image/svg+xml" ||
         type == "application/wasm" || type == "image/vnd.microsoft.icon" ||
         endsWith(type, "+json") || endsWith(type, "+xml");
}

std::string gzip(const std::string& data, int level) {
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  // A compressor holds some hundred kB of tables: made once per thread and level, not per call.
  thread_local std::unique_ptr<libdeflate_compressor, Free> compressors[13];
  if (level < 1 || level > 12) throw std::invalid_argument("gzip: no such level");
  // Slot 0 stays unused so the level indexes the array directly; each slot lives until its thread
  // ends.
  auto& c = compressors[level];
  if (!c) c.reset(libdeflate_alloc_compressor(level));
  if (!c) throw std::bad_alloc();
  // Sized to libdeflate's bound for this input, then cut down to the bytes actually written.
  std::string out(libdeflate_gzip_compress_bound(c.get(), data.size()), '\0');
  const std::size_t n =
      libdeflate_gzip_compress(c.get(), data.data(), data.size(), &out[0], out.size());
  if (n == 0) throw std::runtime_error("gzip: the output did not fit its bound");
  out.resize(n);
  return out;
}

// Both bounds are inclusive: a 255-byte body, or one past 4 MiB, is sent as it is. Accept-Encoding
// is checked last.
bool gzipPays(const Request& request, const std::string& contentType, std::uint64_t size) {
  return size >= kMinimumSize && size <= kMaximumFileSize && isCompressible(contentType) &&
         acceptsGzip(request.header("Accept-Encoding"));
}

void markGzipped(Response& response) {
  response.set("Content-Encoding", "gzip");
  // The compressed bytes differ, so a strong validator would claim too much.
  const std::string etag = response.header("ETag");
  // An ETag "abc" becomes W/"abc"; a weak or absent ETag stays as it is.
  if (!etag.empty() && etag.compare(0, 2, "W/") != 0) response.set("ETag", "W/" + etag);
}

void compressResponse(const Request& request, Response& response) {
  // 1xx, 204 and 304 responses carry no body to compress.
  if (response.status < 200 || response.status == 204 || response.status == 304) return;
  const std::string type = response.header("Content-Type");
  if (!isCompressible(type)) return;
  // A cache must not hand the compressed form to a client that did not ask for it.
  const std::string vary = response.header("Vary");
  // A compressible type gets Vary even when this response ends up uncompressed. "Origin" becomes
  // "Origin, Accept-Encoding", and an existing mention is found case-insensitively.
  if (vary.empty())
    response.set("Vary", "Accept-Encoding");
  else if (strcasestr(vary.c_str(), "Accept-Encoding") == nullptr)
    response.set("Vary", vary + ", Accept-Encoding");

  // A body that is already encoded is not encoded a second time.
  if (!response.header("Content-Encoding").empty()) return;
  const std::uint64_t size = response.file         ? response.file->size()
                             : response.sharedBody ? response.sharedBody->size()
                                                   : response.body.size();
  if (!gzipPays(request, type, size)) return;
  if (response.file)
    response.body = gzip(response.file->readAll());
  else if (response.sharedBody)
    response.body = gzip(*response.sharedBody);
  else
    response.body = gzip(response.body);
  // Only body may remain: the sender picks a file, then a shared body, ahead of body, and would
  // otherwise send the uncompressed form.
  response.file.reset();
  response.sharedBody.reset();
  markGzipped(response);
}

}  // namespace Wt::http
