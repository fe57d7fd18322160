// The server options: the command line, start.cfg and the toolkit configuration file they
// lead to. The input is the arguments, one a line, then, each after a NUL: the text of
// start.cfg, of wt_config.xml in the application root, and environment lines NAME=VALUE.
#include <Wt/WServer.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "config/FakeSystem.h"
#include "config/ServerConfig.h"

using fuzzsupport::require;

namespace {

// True for "/" and for paths like "/srv/app"; false for "", relative paths, a trailing '/', and
// any ".", ".." or empty segment. For "/a//b" the segments after the first '/' are "a", "", "b",
// so it fails; "/" has one empty segment and passes only because the path is "/".
bool isNormalAbsolute(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() > 1 && path.back() == '/') return false;
  for (const std::string& segment : fuzzsupport::split(path.substr(1), '/'))
    if (segment == "." || segment == ".." || (segment.empty() && path != "/")) return false;
  return true;
}

// Only reached for an accepted run, so every range and form the parser promises must already hold
// here.
void checkOptions(const FakeSystem& system, const Wt::config::ServerConfig& config) {
  const Wt::config::ServerOptions& o = config.options;
  require(o.threads >= 1 && o.threads <= 1024, "threads from 1 to 1024");
  require(o.httpPort >= 0 && o.httpPort <= 65535, "HTTP port in range");
  require(o.httpsPort >= 0 && o.httpsPort <= 65535, "HTTPS port in range");
  require(system.directories.count(o.docRoot) == 1, "the document root is a readable folder");
  require(isNormalAbsolute(o.docRoot) && isNormalAbsolute(o.appRoot), "roots absolute, normal");
  for (const std::string& p : o.staticPaths) {
    require(!p.empty() && p.front() == '/', "a static path starts with '/'");
    require(p == "/" || p.back() != '/', "a static path has no trailing '/'");
    // Counting each entry in the whole list catches repeats: with {"/js", "/js"} both counts are
    // 2.
    require(std::count(o.staticPaths.begin(), o.staticPaths.end(), p) == 1, "listed once");
  }
  require(!o.deployPath.empty() && o.deployPath.front() == '/', "deploy path starts with '/'");
  require(!o.httpAddress.empty() || !o.httpsAddress.empty(), "something to listen on");
  if (!o.httpsAddress.empty())
    require(!o.sslCertificate.empty() && !o.sslPrivateKey.empty(), "HTTPS has its files");

  fuzzsupport::checkSettings(config.settings);
  require(config.configFileRead.empty() || system.files.count(config.configFileRead) == 1,
          "the configuration file read is one that exists");
  // Help is written only on a run that ends in an exception, so an accepted run must leave it
  // empty.
  require(system.help.str().empty(), "no help text on a run that goes on");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // split gives at least one part, so parts[0], the arguments, exists even for empty input; the
  // later parts are optional.
  const std::vector<std::string> parts = fuzzsupport::split(fuzzsupport::text(data, size), '\0');
  FakeSystem system;
  if (parts.size() > 1) system.startCfg(parts[1]);
  if (parts.size() > 2) system.files["/srv/app/wt_config.xml"] = parts[2];
  if (parts.size() > 3)
    for (const std::string& line : fuzzsupport::split(parts[3], '\n')) {
      const std::size_t eq = line.find('=');
      // Lines without '=' are skipped; the value keeps everything after the first '=', so "A=b=c"
      // sets A to "b=c".
      if (eq != std::string::npos) system.env[line.substr(0, eq)] = line.substr(eq + 1);
    }
  std::vector<std::string> args = fuzzsupport::split(parts[0], '\n');
  // Splitting empty text yields one empty part; clearing it gives no arguments instead of one
  // empty argument.
  if (args.size() == 1 && args[0].empty()) args.clear();

  try {
    checkOptions(system, Wt::config::parseServerConfiguration(system.context(args)));
  } catch (const Wt::WServer::Exception& e) {
    const std::string message = e.what();
    // An empty message means the help text was written instead.
    require(message.empty() != system.help.str().empty(), "a message or the help text");
    require(fuzzsupport::isOneLine(message), "a one-line message, no control characters");
  }
  return 0;
}
