#ifndef WT_TESTS_SESSION_SESSIONSUPPORT_H_
#define WT_TESTS_SESSION_SESSIONSUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CWebApp.h"

namespace sessiontest {

inline std::atomic<int> created{0};
inline std::atomic<int> destroyed{0};

// The real application, counting its lifetime.
class CountedApp : public CWebApp {
 public:
  explicit CountedApp(const Wt::WEnvironment& env) : CWebApp(env) { ++created; }
  ~CountedApp() override { ++destroyed; }
};

inline Wt::WApplication* createCounted(const Wt::WEnvironment& env) { return new CountedApp(env); }

inline std::string firstMatch(const std::string& page, const char* pattern) {
  std::smatch m;
  return std::regex_search(page, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// The secret id that a page's follow-up requests carry.
inline std::string sessionIdOf(const std::string& page) {
  return firstMatch(page, "\"session\":\"([A-Za-z0-9]+)\"");
}

// The id handed to wg.init, the main container's.
inline std::string containerIdOf(const std::string& page) {
  return firstMatch(page, "containerId:'([^']+)'");
}

// Pages fetched by several threads released at the same moment, each fetching `each` pages.
inline std::vector<std::string> fetchConcurrently(int threads, int each,
                                                  const std::function<std::string()>& fetch) {
  std::vector<std::string> pages(static_cast<std::size_t>(threads * each));
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < each; ++i) pages[static_cast<std::size_t>(t * each + i)] = fetch();
    });
  go = true;
  for (auto& w : workers) w.join();
  return pages;
}

// Every page belongs to a session of its own, with a container of its own.
inline void expectOwnSessions(const std::vector<std::string>& pages) {
  std::set<std::string> containers, sessions;
  for (const std::string& page : pages) {
    containers.insert(containerIdOf(page));
    sessions.insert(sessionIdOf(page));
  }
  EXPECT_EQ(containers.size(), pages.size());
  EXPECT_EQ(sessions.size(), pages.size());
  EXPECT_EQ(containers.count(""), 0u);
  EXPECT_EQ(sessions.count(""), 0u);
}

}  // namespace sessiontest

#endif
