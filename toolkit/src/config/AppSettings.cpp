/*
 * Parses the toolkit configuration XML into AppSettings for one application path. parseAppSettings
 * reads the text with Boost.PropertyTree and requires a single <server> root. It then passes each
 * application-settings block whose location is "*" or the application path to
 * SettingsReader::apply, in document order, so a later block's values overwrite an earlier one's.
 * Each apply step leaves a setting untouched when its element is absent, and throws through
 * refuse, naming the file, on a bad value.
 */
#include "config/AppSettings.h"


#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <limits>
#include <sstream>

#include "config/Values.h"

namespace pt = boost::property_tree;

namespace Wt::config {

namespace {

class SettingsReader {
 public:
  explicit SettingsReader(const std::string& fileName) : fileName_(fileName) {}

  [[noreturn]] void fail(const std::string& reason) const {
    refuse("Error reading '" + fileName_ + "': " + reason);
  }

  // The '/' separator keeps a '.' in an element name literal; trimming turns whitespace-only text
  // into an empty string, which number then refuses.
  std::optional<std::string> text(const pt::ptree& block, const char* path) const {
    boost::optional<const pt::ptree&> child =
        block.get_child_optional(pt::ptree::path_type(path, '/'));
    if (!child) return std::nullopt;
    return trim(child->data());
  }

  void number(const pt::ptree& block, const char* path, int min, int max, const char* unit,
              int& result) const {
    const std::optional<std::string> value = text(block, path);
    if (!value) return;
    if (!parseInt(*value, min, max, result))
      fail("<" + std::string(path) + "> must be a whole number of " + unit + " from " +
           std::to_string(min) + " to " + std::to_string(max) + ", not '" + *value + "'.");
  }

  void apply(const pt::ptree& block, AppSettings& settings) const {
    number(block, "session-management/timeout", 1, std::numeric_limits<int>::max(), "seconds",
           settings.sessionTimeout);
    number(block, "session-management/unconfirmed-timeout", 1, std::numeric_limits<int>::max(),
           "seconds", settings.unconfirmedTimeout);
    number(block, "session-management/max-sessions", 1, std::numeric_limits<int>::max(), "sessions",
           settings.maxSessions);

    // Given in KiB; the limit keeps the byte count within an int on every platform.
    int kib = static_cast<int>(settings.maxRequestSize / 1024);
    // E.g. the default 131072 bytes goes in as kib 128; a file value of 512 comes out as 524288
    // bytes.
    number(block, "max-request-size", 0, std::numeric_limits<int>::max() / 1024, "KiB", kib);
    settings.maxRequestSize = static_cast<std::size_t>(kib) * 1024;

    // Shorter ids could be guessed.
    number(block, "session-id-length", 16, 1024, "characters", settings.sessionIdLength);

    if (std::optional<std::string> v = text(block, "log-file")) settings.logFile = *v;
    if (std::optional<std::string> v = text(block, "log-config")) settings.logConfig = *v;
  }

 private:
  std::string fileName_;
};

}  // namespace

AppSettings parseAppSettings(const std::string& xml, const std::string& fileName,
                             const std::string& applicationPath) {
  const SettingsReader reader(fileName);
  pt::ptree tree;
  try {
    std::istringstream in(xml);
    // no_comments keeps XML comments out of the tree, so they are never seen as child elements.
    pt::read_xml(in, tree, pt::xml_parser::no_comments);
  } catch (const pt::xml_parser_error& e) {
    // fail throws, so the root check below never runs on a partly read tree.
    reader.fail(e.message() + " (line " + std::to_string(e.line()) + ").");
  }
  // The reader accepts several top-level elements; a configuration file has exactly one.
  if (tree.size() != 1 || tree.front().first != "server")
    reader.fail("expected a single root element <server>.");

  AppSettings settings;
  for (const auto& [name, block] : tree.front().second) {
    if (name != "application-settings") continue;
    // A block without a location attribute yields an empty string and applies only when
    // applicationPath is empty too.
    const std::string location = block.get("<xmlattr>.location", std::string());
    if (location == "*" || location == applicationPath) reader.apply(block, settings);
  }
  return settings;
}

}  // namespace Wt::config
