/*
 * Exercises the logger and the access log through their public calls: many threads writing at
 * once, level filtering by a configuration string, failures that quote the file's path, and Common
 * Log Format lines with escaping of unusual bytes. Each test writes to a file in a fresh temporary
 * folder and reads it back, split into lines by the local helper.
 */
#include <Wt/WServer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "log/AccessLog.h"
#include "log/Logger.h"
#include "support/TestSupport.h"

namespace Wt::log {
namespace {

using testsupport::readFile;
using testsupport::TempDir;

// Splits at each newline; getline stops at the end of input, so a final newline adds no empty
// entry and N terminated lines give N entries.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Lines from many threads at once must each arrive whole, in the one format.
TEST(Logger, WholeLinesInOneFormatFromManyThreads) {
  TempDir dir;
  Logger log;
  log.setFile(dir.path() + "/log");
  // Long lines make a write split between threads show up: a broken or merged line fails the
  // whole-line regex match below.
  const std::string filler(3000, 'f');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&log, &filler, t] {
      for (int i = 0; i < 200; ++i) log.warning("thread " + std::to_string(t) + " " + filler);
    });
  for (std::thread& t : threads) t.join();
  // The newline and the escape byte must come out as \x0a and \x1b, so this message stays one
  // line; the count below relies on that (8 threads × 200 + 1 = 1601).
  log.info("line one\nline two\x1b[0m");

  const std::vector<std::string> all = lines(readFile(dir.path() + "/log"));
  ASSERT_EQ(all.size(), 8u * 200 + 1);
  // regex_match needs the whole line to fit: a UTC timestamp with milliseconds and Z, the process
  // id, the bracketed level, then the message.
  const std::regex format("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z " +
                          std::to_string(getpid()) + " \\[warning\\] thread [0-7] f{3000}");
  // Stops before the last line, the info message checked separately.
  for (std::size_t i = 0; i + 1 < all.size(); ++i)
    ASSERT_TRUE(std::regex_match(all[i], format)) << all[i].substr(0, 80);
  // A message cannot start a line of its own or send terminal escapes.
  EXPECT_NE(all.back().find("[info] line one\\x0aline two\\x1b[0m"), std::string::npos)
      << all.back();
}

TEST(Logger, ConfigurationFiltersLevels) {
  struct {
    const char* config;
    // Each message is one letter, so the last character of each written line spells which levels
    // passed. For example, "* -debug" gives "iwe". An empty configuration, or one with only
    // removals, writes nothing.
    const char* written;  // of debug, info, warning, error: d i w e
  } cases[] = {
      {"*", "diwe"}, {"* -debug", "iwe"}, {"error warning", "we"}, {"* -info -debug", "we"},
      {"", ""},      {"-debug", ""},
  };
  for (const auto& c : cases) {
    // A fresh folder and logger per case, so no earlier configuration or line carries over.
    TempDir dir;
    Logger log;
    log.setFile(dir.path() + "/log");
    log.configure(c.config);
    log.debug("d");
    log.info("i");
    log.warning("w");
    log.error("e");
    std::string written;
    for (const std::string& line : lines(readFile(dir.path() + "/log"))) written += line.back();
    EXPECT_EQ(written, c.written) << "log-config '" << c.config << "'";
  }
}

TEST(Logger, UnopenableFileNamesIt) {
  Logger log;
  try {
    // The folder does not exist, so opening fails, and the exception text must quote the path.
    log.setFile("/nonexistent-folder/x.log");
    FAIL() << "no exception";
  } catch (const WServer::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("'/nonexistent-folder/x.log'"), std::string::npos);
  }
}

// Exactly the Common Log Format, whatever the client put in its request line.
TEST(AccessLog, CommonLogFormatLines) {
  // 971186136 seconds after the epoch is the time in the comment; the expected lines show it
  // written as UTC with +0000.
  const auto at = std::chrono::system_clock::from_time_t(971186136);  // 10 Oct 2000 13:55:36
  struct {
    AccessEntry entry;
    const char* line;
  } cases[] = {
      {{"127.0.0.1", at, "GET /js/test.js HTTP/1.1", 200, 2326},
       "127.0.0.1 - - [10/Oct/2000:13:55:36 +0000] \"GET /js/test.js HTTP/1.1\" 200 2326\n"},
      {{"::1", at, "HEAD / HTTP/1.0", 304, 0},
       "::1 - - [10/Oct/2000:13:55:36 +0000] \"HEAD / HTTP/1.0\" 304 -\n"},
      {{"10.0.0.1", at, "", 400, 24}, "10.0.0.1 - - [10/Oct/2000:13:55:36 +0000] \"-\" 400 24\n"},
      {{"10.0.0.1", at, "GET /a\"b\\c\n\x7f HTTP/1.1", 404, 9},
       "10.0.0.1 - - [10/Oct/2000:13:55:36 +0000] \"GET /a\\x22b\\x5cc\\x0a\\x7f HTTP/1.1\" 404 "
       "9\n"},
  };
  // A size of 0 is written as "-", as is an empty request line; quote, backslash, newline and DEL
  // become \xNN escapes, so a line cannot be split or its quoted field closed early.
  for (const auto& c : cases) EXPECT_EQ(formatAccessLine(c.entry), c.line);
}

TEST(AccessLog, TargetsAndFailures) {
  TempDir dir;
  {
    // The inner scope destroys the log before the file is read back.
    AccessLog log(dir.path() + "/access.log");
    EXPECT_TRUE(log.enabled());
    log.write({"127.0.0.1", std::chrono::system_clock::now(), "GET / HTTP/1.1", 200, 5});
  }
  EXPECT_EQ(lines(readFile(dir.path() + "/access.log")).size(), 1u);
  // "-" turns the access log off, while an empty path still leaves it enabled.
  EXPECT_FALSE(AccessLog("-").enabled());
  EXPECT_TRUE(AccessLog("").enabled());
  try {
    AccessLog bad(dir.path() + "/no/such/folder.log");
    FAIL() << "no exception";
  } catch (const WServer::Exception& e) {
    EXPECT_NE(std::string(e.what()).find(dir.path() + "/no/such/folder.log"), std::string::npos);
  }
}

}  // namespace
}  // namespace Wt::log
