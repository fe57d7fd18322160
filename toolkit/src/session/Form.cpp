/*
 * Decodes form-urlencoded text into a map from each name to all its values in order of appearance,
 * and reads a field's first value.
 */
#include "session/Form.h"

#include "http/Path.h"

namespace Wt::session {
namespace {

// '+' is a space; a '%' without two hex digits stands for itself.
std::string decode(const std::string& text, std::size_t begin, std::size_t end) {
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text[i];
    // "%41" becomes 'A' (4*16+1 = 65); "%4G" and a trailing "%4" are copied as they are.
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < end && http::hexDigitValue(text[i + 1]) >= 0 &&
               http::hexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(http::hexDigitValue(text[i + 1]) * 16 +
                               http::hexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

FormValues parseForm(const std::string& text) {
  FormValues form;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('&', begin);
    if (end == std::string::npos) end = text.size();
    // Empty segments are skipped, so "a=1&&b" yields two fields.
    if (end > begin) {
      const std::size_t eq = text.find('=', begin);
      // An '=' past end belongs to a later segment; a segment without one gets the empty value.
      const std::size_t nameEnd = (eq == std::string::npos || eq > end) ? end : eq;
      const std::size_t valueBegin = nameEnd == end ? end : nameEnd + 1;
      form[decode(text, begin, nameEnd)].push_back(decode(text, valueBegin, end));
    }
    // After the last segment this passes the text's size and ends the loop; empty text yields an
    // empty map.
    begin = end + 1;
  }
  return form;
}

std::string formValue(const FormValues& form, const std::string& name) {
  const auto it = form.find(name);
  return it == form.end() || it->second.empty() ? std::string() : it->second.front();
}

}  // namespace Wt::session
