#ifndef WT_WAPPLICATION_H_
#define WT_WAPPLICATION_H_

#include <boost/function.hpp>
#include <memory>
#include <string>
#include <vector>

#include "WEnvironment.h"
#include "WGlobal.h"

namespace Wt {

class WebRenderer;

// One browser session's application: its environment and widget tree.
class WApplication {
 public:
  explicit WApplication(const WEnvironment& environment);
  WApplication(const WApplication&) = delete;
  WApplication& operator=(const WApplication&) = delete;
  virtual ~WApplication();

  const WEnvironment& environment() const { return environment_; }

  // The page's top container; widgets created with it as parent are shown in the page.
  WContainerWidget* root() const { return root_.get(); }

  // Adds a script that the page loads before running queued statements. A relative url is
  // resolved like a link of the page at the deployment path. When symbol is not empty, the
  // page skips loading while a global of that name exists. Returns false when the url is
  // already listed.
  bool require(const std::string& url, const std::string& symbol = std::string());

 private:
  friend class WebRenderer;

  struct Script {
    std::string url;
    std::string symbol;
  };
  // The required scripts, in the order required.
  std::vector<Script> scripts() const;

  WEnvironment environment_;
  // Each script kept in one string, for a short one without an allocation of its own: the
  // url's length (4 bytes), the url, the symbol.
  std::vector<std::string> scripts_;
  std::unique_ptr<WContainerWidget> root_;
};

// Builds the application of a new session.
typedef boost::function<WApplication*(const WEnvironment&)> ApplicationCreator;

}  // namespace Wt

#endif
