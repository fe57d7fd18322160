/*
 * Helpers shared by the configuration parsers: path resolution, strict integer parsing, trimming,
 * throwing and environment lookup.
 */
#include "config/Values.h"

#include <Wt/WServer.h>

#include <charconv>
#include <filesystem>

#include "log/Logger.h"

namespace Wt::config {

std::string resolvePath(const std::string& path, const std::string& workingDirectory) {
  namespace fs = std::filesystem;
  fs::path p(path);
  if (p.is_relative() && !workingDirectory.empty()) p = fs::path(workingDirectory) / p;
  // E.g. "logs/../www/" with working directory /srv becomes "/srv/www"; the loop below strips the
  // trailing slash but keeps "/".
  std::string result = p.lexically_normal().string();
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool parseInt(const std::string& text, int min, int max, int& result) {
  const char* first = text.data();
  const char* last = first + text.size();
  int value = 0;
  // Takes a leading '-' but no '+', spaces or base prefix, and must consume all the text;
  // out-of-range text fails instead of wrapping.
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return false;
  if (value < min || value > max) return false;
  result = value;
  return true;
}

std::string trim(const std::string& text) {
  const char* space = " \t\r\n";
  std::string::size_type b = text.find_first_not_of(space);
  if (b == std::string::npos) return std::string();
  return text.substr(b, text.find_last_not_of(space) - b + 1);
}

void refuse(const std::string& message) { throw WServer::Exception(log::escaped(message)); }

std::optional<std::string> environment(const ParseContext& context, const char* name) {
  if (!context.getenv) return std::nullopt;
  std::optional<std::string> value = context.getenv(name);
  // An empty variable counts as unset, so "WT_APP_ROOT=" falls back as if absent.
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace Wt::config
