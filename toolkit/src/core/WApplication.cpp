/*
 * Keeps the application's required scripts, each packed into one string: a 4-byte native-order URL
 * length, the URL, then the symbol. scripts() unpacks them and require() adds to them.
 */
#include <Wt/WApplication.h>
#include <Wt/WContainerWidget.h>

#include <cstdint>
#include <cstring>

namespace Wt {

WApplication::WApplication(const WEnvironment& environment)
    : environment_(environment), root_(std::make_unique<WContainerWidget>()) {}

WApplication::~WApplication() = default;

std::vector<WApplication::Script> WApplication::scripts() const {
  std::vector<Script> list;
  for (const std::string& packed : scripts_) {
    std::uint32_t urlSize = 0;
    // For url "a.js" and symbol "x", the length 4 comes first, then "a.js" at offset 4, then "x"
    // from offset 8 to the end.
    std::memcpy(&urlSize, packed.data(), sizeof urlSize);
    list.push_back(
        {packed.substr(sizeof urlSize, urlSize), packed.substr(sizeof urlSize + urlSize)});
  }
  return list;
}

// Returns false and adds nothing when the URL is already listed, whatever its symbol.
bool WApplication::require(const std::string& url, const std::string& symbol) {
  for (const Script& script : scripts())
    if (script.url == url) return false;
  const auto urlSize = static_cast<std::uint32_t>(url.size());
  std::string packed(reinterpret_cast<const char*>(&urlSize), sizeof urlSize);
  packed += url;
  packed += symbol;
  scripts_.push_back(std::move(packed));
  return true;
}
}  // namespace Wt
