#include <Wt/WApplication.h>
#include <Wt/WContainerWidget.h>

namespace Wt {

WApplication::WApplication(const WEnvironment& environment)
    : environment_(environment), root_(std::make_unique<WContainerWidget>()) {}

WApplication::~WApplication() = default;

bool WApplication::require(const std::string& url, const std::string& symbol) {
  for (const Script& script : scripts_)
    if (script.url == url) return false;
  scripts_.push_back({url, symbol});
  return true;
}

}  // namespace Wt
