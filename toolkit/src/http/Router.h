#ifndef WT_HTTP_ROUTER_H_
#define WT_HTTP_ROUTER_H_

#include <functional>

#include "config/ServerConfig.h"
#include "http/Message.h"
#include "http/StaticFiles.h"
#include "log/Logger.h"

namespace Wt::http {

// Turns a request into a response, with no socket involved: a static file first, else the
// entry handler; then compression.
class Router {
 public:
  // Throws Wt::WServer::Exception when the document root is not a usable folder.
  Router(const config::ServerConfig& config, log::Logger& log, EntryHandler entry);

  // Never throws: a failing entry handler is logged and answered with 500.
  Response handle(const Request& request) const;

 private:
  Response dispatch(const Request& request) const;

  StaticFiles files_;
  bool compression_;
  log::Logger& log_;
  EntryHandler entry_;
};

}  // namespace Wt::http

#endif
