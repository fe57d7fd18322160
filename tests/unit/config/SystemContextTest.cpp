// The real-system context: files, directories and arguments as the process sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "config/ServerConfig.h"

namespace fs = std::filesystem;

namespace {

// Creates a fresh directory under the system temp directory and removes it with everything inside
// when the test ends, so tests never share files.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "unit_config_XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX inside the string's own buffer, so after success the
    // pattern holds the path that was actually created.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // remove_all cannot list a directory whose permissions are all gone, so the "locked" directory
    // is given its owner rights back first; the error_code overloads keep the destructor from
    // throwing when that directory was never made.
    fs::permissions(path_ / "locked", fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  fs::path path_;
};

TEST(SystemContext, ReadsRealFilesAndDirectories) {
  TempDir dir;
  {
    // Each ofstream is a temporary that closes at the end of its statement, so the content is on
    // disk before readFile runs.
    std::ofstream(dir.path_ / "start.cfg") << "http-port = 8080\n";
    std::ofstream(dir.path_ / "empty.cfg");
  }
  fs::create_directory(dir.path_ / "docroot");

  char program[] = "webapp";
  char flag[] = "--docroot";
  char* argv[] = {program, flag, nullptr};
  // argc is 2, so the trailing nullptr only terminates argv and is not copied into args.
  const Wt::config::ParseContext c =
      Wt::config::systemParseContext(2, argv, "start.cfg", "/app", "wt.xml");
  EXPECT_EQ(c.args, (std::vector<std::string>{"webapp", "--docroot"}));
  EXPECT_EQ(c.serverConfigurationFile, "start.cfg");
  EXPECT_EQ(c.applicationPath, "/app");
  EXPECT_EQ(c.wtConfigurationFile, "wt.xml");
  EXPECT_EQ(c.workingDirectory, fs::current_path().string());
  EXPECT_GE(c.hardwareThreads, 1u);
  ASSERT_TRUE(c.readFile && c.isReadableDirectory && c.getenv);

  EXPECT_EQ(c.readFile((dir.path_ / "start.cfg").string()), std::string("http-port = 8080\n"));
  EXPECT_EQ(c.readFile((dir.path_ / "empty.cfg").string()), std::string());
  // readFile tells an absent file apart from an empty one: nullopt here against an empty string
  // above; a directory also gives nullopt.
  EXPECT_EQ(c.readFile((dir.path_ / "missing.cfg").string()), std::nullopt);
  EXPECT_EQ(c.readFile((dir.path_ / "docroot").string()), std::nullopt);

  EXPECT_TRUE(c.isReadableDirectory((dir.path_ / "docroot").string()));
  EXPECT_FALSE(c.isReadableDirectory((dir.path_ / "start.cfg").string()));
  EXPECT_FALSE(c.isReadableDirectory((dir.path_ / "missing").string()));
  if (geteuid() != 0) {  // root reads everything
    fs::create_directory(dir.path_ / "locked");
    // With no permission bits the directory exists but cannot be read; the TempDir destructor
    // restores the bits before cleanup.
    fs::permissions(dir.path_ / "locked", fs::perms::none);
    EXPECT_FALSE(c.isReadableDirectory((dir.path_ / "locked").string()));
  }

  // PATH is set in any test environment; the variable below is not.
  EXPECT_TRUE(c.getenv("PATH").has_value());
  EXPECT_FALSE(c.getenv("UNIT_CONFIG_SURELY_UNSET_VARIABLE").has_value());
}

}  // namespace
