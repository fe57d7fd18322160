#ifndef WT_WSERVER_H_
#define WT_WSERVER_H_

#include <memory>
#include <string>

#include "WApplication.h"
#include "WException.h"
#include "WGlobal.h"

namespace Wt {

// The built-in HTTP server. Configure it, register entry points, then start it.
class WServer {
 public:
  // Start-up failures: a bad option or configuration file, a socket that cannot be bound.
  class Exception : public WException {
   public:
    explicit Exception(const std::string& what) : WException(what) {}
  };

  // Reads nothing, opens nothing, starts nothing. An empty wtConfigurationFile lets the
  // server find the toolkit configuration file itself.
  explicit WServer(const std::string& applicationPath = std::string(),
                   const std::string& wtConfigurationFile = std::string());
  WServer(const WServer&) = delete;
  WServer& operator=(const WServer&) = delete;
  // Stops the server if it is running.
  ~WServer();

  // Reads the options from the command line, then from serverConfigurationFile when it can be
  // opened (command-line values win), and the toolkit configuration file.
  void setServerConfiguration(int argc, char* argv[],
                              const std::string& serverConfigurationFile = std::string());

  // An empty path takes the server's deployment path when the server starts.
  void addEntryPoint(EntryPointType type, ApplicationCreator callback,
                     const std::string& path = std::string(),
                     const std::string& favicon = std::string());

  // Binds the listening sockets and starts the worker threads; false when already running.
  bool start();
  void stop();
  bool isRunning() const;

  // The bound ports (useful with port 0); 0 when not listening.
  int httpPort() const;
  int httpsPort() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Wt

#endif
