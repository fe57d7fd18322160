// What a session's environment keeps of the request that started it: the headers it tells,
// each bounded, and a bounded part of the query, whatever the client sent.
#include <Wt/WEnvironment.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using Headers = Wt::WEnvironment::Headers;

TEST(Environment, KeepsTheHeadersItTellsAndNoOthers) {
  const Headers headers = {
      {"host", "example.org:8080"},
      {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36"},
      {"Cookie", std::string(4000, 'c')},
      {"accept-language", ""},
      {"Referer", "https://example.org/from"},
      {"User-Agent", "second"},
      {"X-Custom", "dropped"},
  };
  // The fourth argument is the query map, left empty here, and the fifth marks the connection
  // secure, as isSecure confirms below.
  const Wt::WEnvironment env("/app", "10.0.0.1", headers, {}, true);
  // Host, Accept-Language, Cookie and X-Custom were all sent yet are expected to read back empty,
  // and of the two User-Agent headers only the first value is expected.
  struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"Host", ""},
      {"USER-AGENT", "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36"},
      {"Referer", "https://example.org/from"},
      {"Accept-Language", ""},
      {"Cookie", ""},
      {"X-Custom", ""},
      {"Missing", ""},
  };
  // Lookups ignore case: "USER-AGENT" finds the header sent as "User-Agent", and "Missing" yields
  // an empty string rather than failing.
  for (const auto& c : cases) EXPECT_EQ(env.headerValue(c.name), c.value) << c.name;
  EXPECT_EQ(env.userAgent(), env.headerValue("User-Agent"));
  EXPECT_EQ(env.deploymentPath(), "/app");
  EXPECT_EQ(env.clientAddress(), "10.0.0.1");
  EXPECT_TRUE(env.isSecure());
  // A copy, as the application keeps, tells the same.
  const Wt::WEnvironment copy = env;
  EXPECT_EQ(copy.headerValue("referer"), "https://example.org/from");
}

TEST(Environment, LongOrOddValuesAreCut) {
  const std::string longAgent(10000, 'u');
  // std::string("a\0b", 3) keeps the NUL byte, where a plain literal would end at it; the
  // environment is expected to keep only "a".
  const Headers headers = {{"User-Agent", longAgent}, {"Referer", std::string("a\0b", 3)}};
  const Wt::WEnvironment env("/", "", headers, {});
  EXPECT_EQ(env.userAgent(), longAgent.substr(0, Wt::WEnvironment::kMaxHeaderValue));
  EXPECT_EQ(env.headerValue("Referer"), "a");
}

TEST(Environment, QueryParametersAreBounded) {
  const Wt::WEnvironment::ParameterMap small = {{"lang", {"en"}}, {"x", {"1", "2"}}};
  EXPECT_EQ(Wt::WEnvironment("/", "", {}, small).getParameterMap(), small);

  Wt::WEnvironment::ParameterMap many;
  // Names run from p100 to p199, all four characters long, so their string order matches their
  // numbers; "big" alone adds 5000 bytes of value.
  for (int i = 0; i < 100; ++i) many["p" + std::to_string(100 + i)] = {"v"};
  many["big"] = {std::string(5000, 'b')};
  const Wt::WEnvironment env("/", "", {}, many);
  std::size_t values = 0, bytes = 0;
  for (const auto& [name, list] : env.getParameterMap())
    for (const std::string& v : list) {
      ++values;
      bytes += name.size() + v.size();
    }
  EXPECT_LE(values, Wt::WEnvironment::kMaxParameterValues);
  EXPECT_LE(bytes, Wt::WEnvironment::kMaxParameterBytes);
  // The oversized "big" is expected to be dropped while p100, the first of the small ones, is
  // kept.
  EXPECT_EQ(env.getParameter("big"), nullptr);
  ASSERT_NE(env.getParameter("p100"), nullptr);
  EXPECT_EQ(*env.getParameter("p100"), "v");
}

}  // namespace
