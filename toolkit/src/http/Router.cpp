/*
 * Answers a request without any socket. dispatch tries the static files and then the entry
 * handler. handle then applies compression to whatever came back and turns a late failure into
 * 500.
 */
#include "http/Router.h"

#include "http/Compression.h"

namespace Wt::http {

Router::Router(const config::ServerConfig& config, log::Logger& log, EntryHandler entry)
    : files_(config.options.docRoot, config.options.staticPaths, config.options.compression),
      compression_(config.options.compression),
      log_(log),
      entry_(std::move(entry)) {}

Response Router::dispatch(const Request& request) const {
  if (std::optional<Response> file = files_.handle(request)) return std::move(*file);
  // Without an entry handler, every request that is not a static file gets 404.
  if (!entry_) return statusResponse(404);
  try {
    return entry_(request);
  } catch (const std::exception& e) {
    log_.error("Request " + request.method + " " + request.path + " failed: " + e.what());
  } catch (...) {
    log_.error("Request " + request.method + " " + request.path +
               " failed with an exception of unknown type");
  }
  return statusResponse(500);
}

Response Router::handle(const Request& request) const {
  try {
    Response response = dispatch(request);
    // Compression runs on static and handler responses alike, after dispatch has already caught
    // the handler's own exceptions.
    if (compression_) compressResponse(request, response);
    return response;
  } catch (const std::exception& e) {
    // Only a failure to read or compress a file gets here.
    log_.error("Request " + request.method + " " + request.path + " failed: " + e.what());
    return statusResponse(500);
  }
}

}  // namespace Wt::http
