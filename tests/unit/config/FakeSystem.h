#ifndef TESTS_UNIT_CONFIG_FAKESYSTEM_H_
#define TESTS_UNIT_CONFIG_FAKESYSTEM_H_

#include <Wt/WServer.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/ServerConfig.h"

// Files, environment and directories in memory, so parsing sees exactly what a test sets up.
struct FakeSystem {
  static constexpr const char* kWorkingDirectory = "/srv/app";

  std::map<std::string, std::string> files;  // by absolute path
  std::map<std::string, std::string> env;
  std::set<std::string> directories = {"/srv/app", "/srv/app/docroot", "/srv/other"};
  std::vector<std::string> filesRead;  // every path parsing asked for, in order
  std::ostringstream help;

  void startCfg(const std::string& text) {
    files[std::string(kWorkingDirectory) + "/start.cfg"] = text;
  }

  Wt::config::ParseContext context(std::vector<std::string> args) {
    Wt::config::ParseContext c;
    c.args = {"webapp"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.serverConfigurationFile = "start.cfg";
    c.getenv = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    c.readFile = [this](const std::string& path) -> std::optional<std::string> {
      filesRead.push_back(path);
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    c.isReadableDirectory = [this](const std::string& path) { return directories.count(path) > 0; };
    c.workingDirectory = kWorkingDirectory;
    c.hardwareThreads = 4;
    c.helpOut = &help;
    return c;
  }
};

// The options every run needs, for cases about something else.
inline std::vector<std::string> minimalArgs(std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--docroot", "docroot", "--http-address", "127.0.0.1"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The message a run is refused with, or "(accepted)".
inline std::string messageOf(const Wt::config::ParseContext& context) {
  try {
    Wt::config::parseServerConfiguration(context);
  } catch (const Wt::WServer::Exception& e) {
    return e.what();
  }
  return "(accepted)";
}

#endif
