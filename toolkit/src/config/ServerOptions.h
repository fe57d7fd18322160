#ifndef WT_CONFIG_SERVEROPTIONS_H_
#define WT_CONFIG_SERVEROPTIONS_H_

#include "config/ServerConfig.h"

namespace Wt::config {

// The command line, then the server configuration file; validated, paths resolved.
ServerOptions parseServerOptions(const ParseContext& context);

}  // namespace Wt::config

#endif
