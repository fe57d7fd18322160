#include <gtest/gtest.h>

#include "http/Path.h"

namespace Wt::http {
namespace {

// Catches a decoder that leaves escapes for later or resolves ".." before decoding: either
// would let an encoded form reach the file system unresolved.
TEST(Path, DecodesAndNormalisesTargets) {
  struct {
    const char* target;
    bool ok;
    const char* path;
    const char* query;
  } cases[] = {
      {"/", true, "/", ""},
      {"/js/test.js", true, "/js/test.js", ""},
      {"/a%20b?x=1&y=%20", true, "/a b", "x=1&y=%20"},
      {"//a///b", true, "/a/b", ""},
      {"/a/./b/../c", true, "/a/c", ""},
      {"/a/b/", true, "/a/b/", ""},
      {"/a/b/..", true, "/a/", ""},
      {"/a/.", true, "/a/", ""},
      {"/a/%2e%2e/b", true, "/b", ""},
      {"/a%2f..%2fb", true, "/b", ""},
      {"/a%2Fb", true, "/a/b", ""},
      {"/a+b", true, "/a+b", ""},
      {"/%252e%252e/x", true, "/%2e%2e/x", ""},  // decoded once only
      {"/a\\..\\b", true, "/a\\..\\b", ""},      // a backslash is no separator here
      {"http://host:8080/p/q?z", true, "/p/q", "z"},
      {"http://host?z", true, "/", "z"},
      {"/..", false, "", ""},
      {"/../etc/passwd", false, "", ""},
      {"/a/../../b", false, "", ""},
      {"/%2e%2e/x", false, "", ""},
      {"/%2E%2e%2fx", false, "", ""},
      {"/..%2fx", false, "", ""},
      {"/x%00.js", false, "", ""},
      {"/x%", false, "", ""},
      {"/x%4", false, "", ""},
      {"/x%zz", false, "", ""},
      {"", false, "", ""},
      {"*", false, "", ""},
      {"js/test.js", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string path, query;
    EXPECT_EQ(parseTarget(c.target, path, query), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
}

}  // namespace
}  // namespace Wt::http
