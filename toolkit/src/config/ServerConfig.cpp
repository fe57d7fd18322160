// Placeholder until option parsing lands.
#include "config/ServerConfig.h"

#include <Wt/WServer.h>

namespace Wt::config {

ServerConfig parseServerConfiguration(const ParseContext&) {
  throw WServer::Exception("option parsing not built yet");
}

ParseContext systemParseContext(int, char*[], const std::string&, const std::string&,
                                const std::string&) {
  return ParseContext{};
}

}  // namespace Wt::config
