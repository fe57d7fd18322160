#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "http/StaticFiles.h"
#include "support/TestSupport.h"

namespace Wt::http {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A document root with a secret beside it, and files kept in memory at once (no settling).
class StaticFilesTest : public ::testing::Test {
 protected:
  StaticFilesTest() {
    root = dir.path() + "/docroot";
    dir.write("docroot/js/app.js", "var version = 1;\n");
    dir.write("secret.txt", "TOPSECRET\n");
    limits.settle = std::chrono::seconds(0);
  }

  StaticFiles files(bool compression = false) const {
    return StaticFiles(root, {}, compression, limits);
  }

  static Request get(const std::string& path, bool gzip = false) {
    Request r;
    r.method = "GET";
    r.target = r.path = path;
    if (gzip) r.headers = {{"Accept-Encoding", "gzip"}};
    return r;
  }

  // The bytes a GET is answered with, "(status)" for anything but 200, "(none)" for no file.
  static std::string body(const StaticFiles& files, const Request& request) {
    const std::optional<Response> r = files.handle(request);
    if (!r) return "(none)";
    if (r->status != 200) return "(" + std::to_string(r->status) + ")";
    if (r->file) return r->file->readAll();
    if (r->sharedBody) return *r->sharedBody;
    return r->body;
  }

  // Sets a file's modification time, seconds since the epoch.
  static void setMtime(const std::string& path, std::time_t mtime) {
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

  TempDir dir;
  std::string root;
  StaticCacheLimits limits;
};

// Each way a kept file can change must be seen on the next request.
TEST_F(StaticFilesTest, ChangedFileIsServedFresh) {
  const std::string path = root + "/js/app.js";
  setMtime(path, 1700000000);
  const StaticFiles f = files();
  const StaticFiles gzipped = files(true);
  ASSERT_EQ(body(f, get("/js/app.js")), "var version = 1;\n");
  ASSERT_EQ(body(gzipped, get("/js/app.js", true)), "var version = 1;\n");  // too small to gzip
  const std::string etag = f.handle(get("/js/app.js"))->header("ETag");

  struct {
    const char* name;
    const char* content;
    std::time_t mtime;
    bool replace;  // renamed over the old file instead of written into it
  } cases[] = {
      {"longer", "var version = 22;\n", 1700000000, false},
      {"same size, other time", "var version = 33;\n", 1700000100, false},
      {"same size and time, renamed over", "var version = 44;\n", 1700000100, true},
  };
  for (const auto& c : cases) {
    const std::string content = c.content + std::string(300, ' ');  // long enough to gzip
    if (c.replace) {
      dir.write("docroot/js/app.js.new", content);
      setMtime(path + ".new", c.mtime);
      fs::rename(path + ".new", path);
    } else {
      dir.write("docroot/js/app.js", content);
      setMtime(path, c.mtime);
    }
    EXPECT_EQ(body(f, get("/js/app.js")), content) << c.name;
    EXPECT_EQ(testsupport::gunzip(body(gzipped, get("/js/app.js", true))), content) << c.name;
  }
  EXPECT_NE(f.handle(get("/js/app.js"))->header("ETag"), etag);
  fs::remove(path);
  EXPECT_EQ(body(f, get("/js/app.js")), "(none)");
}

// A file written twice within one tick of the file system's clock can keep its version (on
// kernels without fine-grained timestamps): a file that changed just now is read each time.
TEST_F(StaticFilesTest, FileChangedJustNowIsNotKept) {
  limits.settle = StaticCacheLimits().settle;
  const StaticFiles f = files();
  for (const char* content : {"var version = 1;\n", "var version = 2;\n", "var version = 3;\n"}) {
    dir.write("docroot/js/app.js", content);
    EXPECT_EQ(body(f, get("/js/app.js")), content);
    EXPECT_EQ(f.cachedSize(), 0u);
  }
}

// Keeping a file must not keep the checks: a link changed after its target was kept, or a
// folder swapped for a link, leads out of the root and is refused.
TEST_F(StaticFilesTest, KeptFilesStayInsideTheRoot) {
  dir.write("docroot/in/app.js", "inside\n");
  dir.write("docroot2/in/app.js", "TOPSECRET beside\n");
  fs::create_symlink("js/app.js", root + "/current.js");
  const StaticFiles f = files();
  ASSERT_EQ(body(f, get("/current.js")), "var version = 1;\n");
  ASSERT_EQ(body(f, get("/in/app.js")), "inside\n");
  ASSERT_EQ(body(f, get("/js/app.js")), "var version = 1;\n");

  fs::remove(root + "/current.js");
  fs::create_symlink("../secret.txt", root + "/current.js");
  EXPECT_EQ(body(f, get("/current.js")), "(none)");
  fs::rename(root + "/in", root + "/in.old");
  fs::create_directory_symlink("../docroot2/in", root + "/in");
  EXPECT_EQ(body(f, get("/in/app.js")), "(none)");
  fs::rename(root + "/js", root + "/js.old");
  fs::create_directory_symlink("in.old", root + "/js");  // inside: still served
  dir.write("docroot/in.old/app.js", "moved\n");
  EXPECT_EQ(body(f, get("/js/app.js")), "moved\n");
}

// Only small files are kept, and all of them together stay within the bound.
TEST_F(StaticFilesTest, KeptFilesAreBounded) {
  limits.fileSize = 1000;
  limits.totalSize = 10000;
  const StaticFiles f = files();
  for (int i = 0; i < 20; ++i) {
    const std::string name = "/f" + std::to_string(i) + ".txt";
    const std::string content(900, static_cast<char>('a' + i));
    dir.write("docroot" + name, content);
    EXPECT_EQ(body(f, get(name)), content) << name;
    EXPECT_EQ(body(f, get(name)), content) << name;
    EXPECT_LE(f.cachedSize(), limits.totalSize) << name;
  }
  EXPECT_GT(f.cachedSize(), limits.totalSize / 2);

  const std::size_t before = f.cachedSize();
  dir.write("docroot/big.txt", std::string(1001, 'b'));
  const std::optional<Response> big = f.handle(get("/big.txt"));
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->file);  // streamed from disk
  EXPECT_EQ(f.cachedSize(), before);
}

// Many threads read kept files, plain and gzip, while one file is replaced again and again:
// every answer is one whole version, never a mix or another file.
TEST_F(StaticFilesTest, ConcurrentRequestsSeeWholeVersions) {
  const std::string path = root + "/js/app.js";
  auto version = [](int n) {
    return "var version = " + std::to_string(n) + ";\n" + std::string(300 + n % 7, 'v');
  };
  dir.write("docroot/js/app.js", version(0));
  dir.write("docroot/js/other.js", std::string(400, 'o'));
  const StaticFiles f = files(true);
  std::atomic<bool> failed{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 400 && !failed; ++i) {
        const bool gzip = (i + t) % 2 == 0;
        std::string got = body(f, get(i % 3 ? "/js/app.js" : "/js/other.js", gzip));
        if (gzip && got.front() != '(') got = testsupport::gunzip(got);
        const bool ok = i % 3 ? got.compare(0, 14, "var version = ") == 0 &&
                                    got == version(std::stoi(got.substr(14)))
                              : got == std::string(400, 'o');
        if (!ok) failed = true;
      }
    });
  }
  for (int n = 1; n <= 200 && !failed; ++n) {
    dir.write("docroot/js/app.js.new", version(n));
    fs::rename(path + ".new", path);
  }
  for (auto& t : readers) t.join();
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace Wt::http
