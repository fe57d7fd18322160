// The toolkit configuration file (XML): settings within their ranges, or a one-line error.
#include <Wt/WServer.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "config/AppSettings.h"

using fuzzsupport::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string xml = fuzzsupport::text(data, size);
  // Each input is parsed twice, with an empty application name and with "/app". Either way the
  // settings must be in range, or the error must begin with the file name, which rfind at position
  // 0 tests as a prefix.
  for (const char* application : {"", "/app"}) {
    try {
      fuzzsupport::checkSettings(Wt::config::parseAppSettings(xml, "wt_config.xml", application));
    } catch (const Wt::WServer::Exception& e) {
      const std::string message = e.what();
      require(message.rfind("Error reading 'wt_config.xml': ", 0) == 0, "the file is named");
      require(fuzzsupport::isOneLine(message), "a one-line message, no control characters");
    }
  }
  return 0;
}
