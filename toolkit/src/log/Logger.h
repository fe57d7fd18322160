#ifndef WT_LOG_LOGGER_H_
#define WT_LOG_LOGGER_H_

#include <memory>
#include <string>

namespace Wt::log {

// Control characters as "\xNN": a message stays one line and hides no terminal escapes,
// whatever a client or a configuration file put in it.
std::string escaped(const std::string& text);

enum class Level { Debug, Info, Warning, Error, Fatal };

// One line format for every line: time, process id, level, message. Lines are written whole,
// never interleaved between threads; control characters in messages are escaped.
class Logger {
 public:
  Logger();  // everything to the standard error stream
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Which levels are written, e.g. "* -debug": "*" all, "level" adds one, "-level" removes it.
  void configure(const std::string& logConfig);
  // Writes to a file (appended) instead of the standard error stream; throws
  // Wt::WServer::Exception when it cannot be opened. Empty: the standard error stream.
  void setFile(const std::string& path);

  bool enabled(Level level) const;
  void log(Level level, const std::string& message);

  void debug(const std::string& m) { log(Level::Debug, m); }
  void info(const std::string& m) { log(Level::Info, m); }
  void warning(const std::string& m) { log(Level::Warning, m); }
  void error(const std::string& m) { log(Level::Error, m); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Wt::log

#endif
