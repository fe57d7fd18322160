/*
 * Builds the full ServerConfig: the options from parseServerOptions, then the toolkit
 * configuration file, which is located and parsed into settings. All access to the environment and
 * files goes through the ParseContext callbacks; systemParseContext fills them with the process's
 * real ones. The file search tries the named file first, then each default location in order, and
 * stops at the first one that reads.
 */
#include "config/ServerConfig.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "config/AppSettings.h"
#include "config/ServerOptions.h"
#include "config/Values.h"

namespace Wt::config {

namespace {

std::optional<std::string> read(const ParseContext& context, const std::string& path) {
  // Without a readFile callback every file counts as unreadable.
  return context.readFile ? context.readFile(path) : std::nullopt;
}

}  // namespace

ServerConfig parseServerConfiguration(const ParseContext& context) {
  ServerConfig config;
  config.options = parseServerOptions(context);

  // Built after the options because the first default lies under the resolved application root,
  // e.g. appRoot /srv/app gives /srv/app/wt_config.xml.
  const std::vector<std::string> defaults = {
      resolvePath(config.options.appRoot + "/wt_config.xml", context.workingDirectory),
      resolvePath(kDefaultWtConfigXml, context.workingDirectory)};
  auto isDefault = [&](const std::string& path) {
    return std::find(defaults.begin(), defaults.end(), path) != defaults.end();
  };

  // A file named on purpose must exist, except that naming a default location through the
  // constructor or the environment means no more than leaving it to the defaults.
  std::string named = config.options.configFile;
  bool mayBeMissing = false;
  if (named.empty()) {
    named = context.wtConfigurationFile;
    if (named.empty()) named = environment(context, "WT_CONFIG_XML").value_or(std::string());
    mayBeMissing = true;
  }

  std::optional<std::string> text;
  std::string path;
  if (!named.empty()) {
    path = resolvePath(named, context.workingDirectory);
    text = read(context, path);
    // E.g. $WT_CONFIG_XML naming an absent /srv/app/wt_config.xml just falls through to the
    // defaults, but the "config" option naming it is refused.
    if (!text && !(mayBeMissing && isDefault(path)))
      refuse("Error reading '" + named + "': could not open file.");
  }
  // Runs only when nothing has been read yet; an absent named default is simply tried again here.
  for (auto it = defaults.begin(); !text && it != defaults.end(); ++it) {
    path = *it;
    text = read(context, path);
  }

  if (text) {
    config.settings =
        parseAppSettings(*text, named.empty() ? path : named, context.applicationPath);
    config.configFileRead = path;
  }
  return config;
}

ParseContext systemParseContext(int argc, char* argv[], const std::string& serverConfigurationFile,
                                const std::string& applicationPath,
                                const std::string& wtConfigurationFile) {
  ParseContext context;
  for (int i = 0; i < argc; ++i) context.args.emplace_back(argv[i] ? argv[i] : "");
  context.serverConfigurationFile = serverConfigurationFile;
  context.applicationPath = applicationPath;
  context.wtConfigurationFile = wtConfigurationFile;
  context.getenv = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
  context.readFile = [](const std::string& path) -> std::optional<std::string> {
    std::error_code ec;
    // A directory counts as unreadable instead of being opened as a stream.
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
  };
  context.isReadableDirectory = [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) && ::access(path.c_str(), R_OK | X_OK) == 0;
  };
  std::error_code ec;
  // On failure the path is empty, so resolvePath leaves relative paths as they are.
  context.workingDirectory = std::filesystem::current_path(ec).string();
  // hardware_concurrency returns 0 when unknown; this keeps at least one.
  context.hardwareThreads = std::max(1u, std::thread::hardware_concurrency());
  context.helpOut = &std::cout;
  return context;
}

}  // namespace Wt::config
