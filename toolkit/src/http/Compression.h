#ifndef WT_HTTP_COMPRESSION_H_
#define WT_HTTP_COMPRESSION_H_

#include <string>

#include "http/Message.h"

namespace Wt::http {

// Whether an Accept-Encoding value admits gzip ("gzip;q=0" refuses it, "*" admits it).
bool acceptsGzip(const std::string& acceptEncoding);
// Text, scripts, JSON, XML, SVG and the like; not images or archives that are packed already.
bool isCompressible(const std::string& contentType);
// The gzip format (RFC 1952) of data.
std::string gzip(const std::string& data);

// Gzips a compressible response when the request accepts it, and marks it Vary:
// Accept-Encoding. Small static files are read and compressed; large ones stay streamed.
void compressResponse(const Request& request, Response& response);

}  // namespace Wt::http

#endif
