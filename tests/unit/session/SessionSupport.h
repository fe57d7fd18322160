#ifndef WT_TESTS_SESSION_SESSIONSUPPORT_H_
#define WT_TESTS_SESSION_SESSIONSUPPORT_H_

#include <atomic>
#include <regex>
#include <string>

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

}  // namespace sessiontest

#endif
