#ifndef WT_CONFIG_SERVERCONFIG_H_
#define WT_CONFIG_SERVERCONFIG_H_

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace Wt::config {

// The last default location of the toolkit configuration file, after the application root's.
#ifdef WT_DEFAULT_CONFIG_XML
inline constexpr char kDefaultWtConfigXml[] = WT_DEFAULT_CONFIG_XML;
#else
inline constexpr char kDefaultWtConfigXml[] = "/etc/wt/wt_config.xml";
#endif

// The server's options, from the command line and the server configuration file.
struct ServerOptions {
  int threads = 1;                       // worker threads, at least 1
  std::string docRoot;                   // absolute, without the static path list
  std::vector<std::string> staticPaths;  // "/js", ...; empty: any existing file is static
  std::string appRoot;                   // absolute
  std::string configFile;                // the "config" option as given
  std::string deployPath = "/";
  std::string accessLog;  // empty: standard output; "-": no access log
  bool compression = true;
  std::string httpAddress;  // empty: no HTTP listener
  int httpPort = 80;
  std::string httpsAddress;  // empty: no HTTPS listener
  int httpsPort = 443;
  std::string sslCertificate;
  std::string sslPrivateKey;
};

// The settings of the toolkit configuration file that apply to this application.
struct AppSettings {
  int sessionTimeout = 600;  // seconds without a request before a session ends
  // Seconds a new session waits for its page's first follow-up; a visitor whose page never
  // runs (a bot, a flood) holds its session no longer than this.
  int unconfirmedTimeout = 30;
  // Live sessions at most: about 1 KiB each keeps this well inside the server's memory.
  int maxSessions = 50000;
  std::size_t maxRequestSize = 128 * 1024;  // bytes of a request body
  int sessionIdLength = 16;
  std::string logFile;                 // empty: the standard error stream
  std::string logConfig = "* -debug";  // which log levels are written
};

struct ServerConfig {
  ServerOptions options;
  AppSettings settings;
  std::string configFileRead;  // the toolkit configuration file that was read, if any
};

// What parsing needs from outside, so that it can be tested without the process's own state.
struct ParseContext {
  std::vector<std::string> args;        // the command line, program name first
  std::string serverConfigurationFile;  // e.g. "start.cfg"; empty: none
  std::string applicationPath;          // selects application-settings blocks
  std::string wtConfigurationFile;      // given to the server's constructor
  std::function<std::optional<std::string>(const std::string&)> getenv;
  // Reads a whole file; nullopt when it cannot be opened.
  std::function<std::optional<std::string>(const std::string&)> readFile;
  // Whether a path is a readable directory.
  std::function<bool(const std::string&)> isReadableDirectory;
  std::string workingDirectory;
  unsigned hardwareThreads = 1;
  std::ostream* helpOut = nullptr;  // where "help" writes its text
};

// The command line, then serverConfigurationFile when it can be opened, then the toolkit
// configuration file: the "config" option, else wtConfigurationFile, else $WT_CONFIG_XML, else
// the default locations. Throws Wt::WServer::Exception with a one-line message on a problem,
// and with an empty message after writing the help text.
ServerConfig parseServerConfiguration(const ParseContext& context);

// A context that reads the real environment, files and working directory.
ParseContext systemParseContext(int argc, char* argv[], const std::string& serverConfigurationFile,
                                const std::string& applicationPath,
                                const std::string& wtConfigurationFile);

}  // namespace Wt::config

#endif
