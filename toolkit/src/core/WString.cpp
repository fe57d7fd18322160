/*
 * Turns text given to a WString into valid UTF-8 held in utf8_. UTF-8 input is checked and
 * repaired, and other input is decoded in the C locale's multibyte encoding. Both paths encode
 * their code points with appendUtf8.
 */
#include <Wt/WString.h>

#include <cwchar>

namespace Wt {
namespace {

// Takes a code point up to U+10FFFF; U+00E9 gives 0xC3 0xA9, that is 0xC0|(0xE9>>6) and
// 0x80|(0xE9&0x3F).
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Keeps valid UTF-8 and puts U+FFFD in place of each malformed sequence.
std::string sanitizeUtf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t c = 0, min = 0;
    // The lead byte fixes the sequence length and the smallest code point that length may carry; a
    // continuation byte, or 0xF8 and above, leaves len at 0.
    if ((b & 0xE0) == 0xC0) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, c = b & 0x07, min = 0x10000;
    }
    std::size_t k = 1;
    for (; len && k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k)
      c = (c << 6) | (s[i + k] & 0x3F);
    // Rejects short sequences, overlong forms such as C0 80, values past U+10FFFF, and surrogates.
    const bool valid = len && k == len && c >= min && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    if (valid) {
      out.append(in, i, len);
      i += len;
    } else {
      appendUtf8(out, kReplacement);
      // Skips the lead and any continuation bytes already read: E2 82 followed by 'A' gives one
      // U+FFFD and keeps the 'A'.
      i += len ? k : 1;
    }
  }
  return out;
}

// Decodes text in the C library's current locale; a byte it cannot decode is taken as
// Latin-1, so no input is lost.
std::string localToUtf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  std::mbstate_t state{};
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    wchar_t wc = 0;
    const std::size_t r = std::mbrtowc(&wc, in.data() + i, in.size() - i, &state);
    // An invalid, incomplete or NUL result resets the shift state and emits the byte as its
    // Latin-1 code point, so 0xE9 becomes U+00E9.
    if (r == static_cast<std::size_t>(-1) || r == static_cast<std::size_t>(-2) || r == 0) {
      state = std::mbstate_t{};
      appendUtf8(out, b);
      ++i;
    } else {
      const auto c = static_cast<char32_t>(wc);
      // A wide character that is not a Unicode scalar value becomes U+FFFD.
      appendUtf8(out, (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? kReplacement : c);
      i += r;
    }
  }
  return out;
}

}  // namespace

// A null pointer is taken as empty text.
WString::WString(const char* value, CharEncoding encoding)
    : WString(std::string(value ? value : ""), encoding) {}

WString::WString(const std::string& value, CharEncoding encoding)
    : utf8_(encoding == UTF8 ? sanitizeUtf8(value) : localToUtf8(value)) {}

WString WString::fromUTF8(const std::string& value) { return WString(value, UTF8); }

}  // namespace Wt
