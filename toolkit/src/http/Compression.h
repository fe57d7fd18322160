#ifndef WT_HTTP_COMPRESSION_H_
#define WT_HTTP_COMPRESSION_H_

#include <string>

#include "http/Message.h"

namespace Wt::http {

// Whether an Accept-Encoding value admits gzip ("gzip;q=0" refuses it, "*" admits it).
bool acceptsGzip(const std::string& acceptEncoding);
// Text, scripts, JSON, XML, SVG and the like; not images or archives that are packed already.
bool isCompressible(const std::string& contentType);
// Levels of gzip: per response (fast) and once per version of a kept file (smallest).
constexpr int kGzipPerResponse = 1;
constexpr int kGzipKept = 9;
// The gzip format (RFC 1952) of data, at a level from 1 (fastest) to 12 (smallest).
std::string gzip(const std::string& data, int level = kGzipPerResponse);

// Whether a response of this type and size is gzipped for this request.
bool gzipPays(const Request& request, const std::string& contentType, std::uint64_t size);
// Marks a response whose body is gzip now: Content-Encoding, and a weak validator.
void markGzipped(Response& response);

// Gzips a compressible response when the request accepts it, and marks it Vary:
// Accept-Encoding. A file up to 4 MB is read and compressed; a larger one stays streamed.
void compressResponse(const Request& request, Response& response);

}  // namespace Wt::http

#endif
