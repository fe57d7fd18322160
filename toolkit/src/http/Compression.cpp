#include "http/Compression.h"

#include <strings.h>
#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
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
  if (gzip) return *gzip;
  return any.value_or(false);
}

bool isCompressible(const std::string& contentType) {
  std::string type = contentType.substr(0, contentType.find(';'));
  type = config::trim(type);
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type.compare(0, 5, "text/") == 0 || type == "application/javascript" ||
         type == "application/json" || type == "application/xml" || type == "image/svg+xml" ||
         type == "application/wasm" || type == "image/vnd.microsoft.icon" ||
         endsWith(type, "+json") || endsWith(type, "+xml");
}

std::string gzip(const std::string& data) {
  z_stream z{};
  // 15 + 16: the largest window, with the gzip wrapper instead of zlib's.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib: deflateInit2 failed");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib: deflate failed");
  return out;
}

void compressResponse(const Request& request, Response& response) {
  if (response.status < 200 || response.status == 204 || response.status == 304) return;
  if (!isCompressible(response.header("Content-Type"))) return;
  // A cache must not hand the compressed form to a client that did not ask for it.
  const std::string vary = response.header("Vary");
  if (vary.empty())
    response.set("Vary", "Accept-Encoding");
  else if (strcasestr(vary.c_str(), "Accept-Encoding") == nullptr)
    response.set("Vary", vary + ", Accept-Encoding");

  if (!response.header("Content-Encoding").empty()) return;
  if (!acceptsGzip(request.header("Accept-Encoding"))) return;
  const std::uint64_t size = response.file ? response.file->size() : response.body.size();
  if (size < kMinimumSize || size > kMaximumFileSize) return;

  if (response.file) {
    response.body = response.file->readAll();
    response.file.reset();
  }
  response.body = gzip(response.body);
  response.set("Content-Encoding", "gzip");
  // The compressed bytes differ, so a strong validator would claim too much.
  const std::string etag = response.header("ETag");
  if (!etag.empty() && etag.compare(0, 2, "W/") != 0) response.set("ETag", "W/" + etag);
}

}  // namespace Wt::http
