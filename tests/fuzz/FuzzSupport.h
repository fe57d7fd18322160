#ifndef WT_TESTS_FUZZ_FUZZSUPPORT_H_
#define WT_TESTS_FUZZ_FUZZSUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/ServerConfig.h"
#include "http/Message.h"
#include "support/TestSupport.h"

namespace fuzzsupport {

// Ends the run when a property does not hold; libFuzzer keeps the input that did it.
void require(bool holds, const std::string& property);

std::string text(const std::uint8_t* data, std::size_t size);
// The parts of text between separators; n separators give n + 1 parts.
std::vector<std::string> split(const std::string& text, char separator);

// No line break or other control character.
bool isOneLine(const std::string& text);

// Toolkit configuration settings within their documented ranges.
void checkSettings(const Wt::config::AppSettings& settings);

// A document root "site" next to what must never be served from it: a sibling "site2" whose
// name starts with the root's, a file above the root, and symlinks from the root to each.
// Every file outside the root holds kSecret; the dotfiles inside it hold kDotfile.
class Site {
 public:
  static constexpr const char* kSecret = "NEVER-SERVED";
  static constexpr const char* kDotfile = "DOTFILE";

  Site();
  const std::string& root() const { return root_; }  // resolved, without a trailing slash
  // Whether an open file lies below the root (by the descriptor, after every symlink).
  bool holdsInside(const Wt::http::OpenFile& file) const;

 private:
  testsupport::TempDir dir_;
  std::string root_;
};

}  // namespace fuzzsupport

#endif
