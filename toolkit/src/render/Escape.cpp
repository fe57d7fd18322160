/*
 * Escapes text for two output contexts. escapeHtml swaps the five HTML-special characters for
 * entities. jsStringLiteral builds a quoted JavaScript literal byte by byte: it escapes quotes,
 * backslashes, control bytes, markup characters and the UTF-8 line separators, and copies other
 * bytes unchanged.
 */
#include "render/Escape.h"

#include <cstdio>

namespace Wt {

std::string escapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string jsStringLiteral(const std::string& text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  char buffer[8];
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Taken unsigned so that bytes of multibyte UTF-8 characters compare as 0x80 to 0xFF rather
    // than as negatives.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
        out += buffer;
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
          // U+2028 and U+2029 end a line in older script engines.
          out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          // Skips the two continuation bytes just replaced by the escape.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace Wt
