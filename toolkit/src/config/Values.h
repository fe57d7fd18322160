#ifndef WT_CONFIG_VALUES_H_
#define WT_CONFIG_VALUES_H_

#include <optional>
#include <string>

#include "config/ServerConfig.h"

namespace Wt::config {

// A relative path is taken from the working directory; the result is lexically normal and has
// no trailing separator (except for "/" itself).
std::string resolvePath(const std::string& path, const std::string& workingDirectory);

// Whether text is an optional sign and digits only, fitting in an int, within [min, max].
bool parseInt(const std::string& text, int min, int max, int& result);

std::string trim(const std::string& text);

// Throws Wt::WServer::Exception. Messages quote what was given, which may hold a line break or
// a terminal escape: those are shown as "\xNN", so that the message stays one line.
[[noreturn]] void refuse(const std::string& message);

// An environment variable; unset and empty are the same.
std::optional<std::string> environment(const ParseContext& context, const char* name);

}  // namespace Wt::config

#endif
