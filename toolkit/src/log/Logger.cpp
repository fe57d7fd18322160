/*
 * Writes timestamped, level-tagged lines to standard error or a file, with an on/off switch per
 * level. configure replaces the switches, setFile swaps the output, and log builds each line
 * outside the lock. One mutex guards the switches, the file and each write with its flush, so
 * these calls may come from several threads.
 */
#include "log/Logger.h"

#include <Wt/WServer.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>

namespace Wt::log {
namespace {

// Indexed by the numeric value of Level, so the names must stay in Level's order.
constexpr std::array<const char*, 5> kNames = {"debug", "info", "warning", "error", "fatal"};

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // The milliseconds come from the same instant as the seconds; 42 ms past a second is appended as
  // ".042Z".
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[40];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(buffer + n, sizeof buffer - n, ".%03dZ", static_cast<int>(ms));
  return buffer;
}

}  // namespace

std::string escaped(const std::string& text) {
  std::string out;
  char buffer[8];
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Only control characters and DEL are escaped, so a message stays on one line while quotes and
    // UTF-8 bytes pass unchanged.
    if (u < 0x20 || u == 0x7F) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out;
}

struct Logger::Impl {
  std::mutex mutex;
  std::FILE* file = nullptr;  // null: standard error
  std::array<bool, 5> enabled = {true, true, true, true, true};
};

Logger::Logger() : impl_(std::make_unique<Impl>()) {}

Logger::~Logger() {
  if (impl_->file) std::fclose(impl_->file);
}

void Logger::configure(const std::string& logConfig) {
  // Starts with every level off and applies the words left to right, later ones overriding earlier
  // ones. "* -debug" enables all levels but debug, an empty config disables all, and unknown names
  // are ignored.
  std::array<bool, 5> enabled = {false, false, false, false, false};
  std::istringstream words(logConfig);
  std::string word;
  while (words >> word) {
    const bool on = word.front() != '-';
    const std::string name = on ? word : word.substr(1);
    for (std::size_t i = 0; i < kNames.size(); ++i)
      if (name == "*" || name == kNames[i]) enabled[i] = on;
  }
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->enabled = enabled;
}

void Logger::setFile(const std::string& path) {
  std::FILE* file = nullptr;
  // The new file is opened before locking, so a failed open leaves the current output in place. An
  // empty path returns to standard error.
  if (!path.empty()) {
    file = std::fopen(path.c_str(), "a");
    if (!file)
      throw WServer::Exception("Cannot open log file '" + path + "': " + std::strerror(errno));
  }
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->file) std::fclose(impl_->file);
  impl_->file = file;
}

bool Logger::enabled(Level level) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->enabled[static_cast<std::size_t>(level)];
}

void Logger::log(Level level, const std::string& message) {
  // enabled takes the lock on its own, and the line is built before the lock is taken again to
  // write it.
  if (!enabled(level)) return;
  std::string line = timestamp();
  line += ' ';
  line += std::to_string(getpid());
  line += " [";
  line += kNames[static_cast<std::size_t>(level)];
  line += "] ";
  line += escaped(message);
  line += '\n';
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::FILE* out = impl_->file ? impl_->file : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace Wt::log
