// The toolkit configuration file (XML): settings within their ranges, or a one-line error.
#include <Wt/WServer.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "config/AppSettings.h"
#include "config/Values.h"

using fuzzsupport::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string xml = fuzzsupport::text(data, size);
  for (const char* application : {"", "/app"}) {
    try {
      const Wt::config::AppSettings s =
          Wt::config::parseAppSettings(xml, "wt_config.xml", application);
      require(s.sessionTimeout >= 1, "session timeout at least 1 s");
      require(
          s.maxRequestSize % 1024 == 0 && s.maxRequestSize <= std::size_t(INT_MAX / 1024) * 1024,
          "request size limit in whole KiB within an int");
      require(s.sessionIdLength >= 16 && s.sessionIdLength <= 1024, "session id length");
      require(s.logFile == Wt::config::trim(s.logFile), "the log file name is trimmed");
      require(s.logConfig == Wt::config::trim(s.logConfig), "the log levels are trimmed");
    } catch (const Wt::WServer::Exception& e) {
      const std::string message = e.what();
      require(message.rfind("Error reading 'wt_config.xml': ", 0) == 0, "the file is named");
      require(fuzzsupport::isOneLine(message), "a one-line message, no control characters");
    }
  }
  return 0;
}
