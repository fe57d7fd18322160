#ifndef WT_CONFIG_APPSETTINGS_H_
#define WT_CONFIG_APPSETTINGS_H_

#include <string>

#include "config/ServerConfig.h"

namespace Wt::config {

// Reads the settings of a toolkit configuration file's text for applicationPath: blocks with
// location "*" or equal to applicationPath apply, later ones over earlier ones. fileName only
// names the file in messages.
AppSettings parseAppSettings(const std::string& xml, const std::string& fileName,
                             const std::string& applicationPath);

}  // namespace Wt::config

#endif
