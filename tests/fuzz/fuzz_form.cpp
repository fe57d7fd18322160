// The decoding of a follow-up's form (a query string or an urlencoded body).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "session/Form.h"

using fuzzsupport::require;
using Wt::session::FormValues;

namespace {

// Percent-encodes every byte except letters, digits and '-', '_', '.', '~' as '%' plus two
// uppercase hex digits, so "a b=c" becomes "a%20b%3Dc". The rebuilt text then holds no bare '&',
// '=', '+' or '%' that could split or change a field.
std::string encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = fuzzsupport::text(data, size);
  const FormValues form = Wt::session::parseForm(input);

  std::size_t bytes = 0, fields = 0;
  for (const auto& [name, values] : form) {
    require(!values.empty(), "a name holds at least one value");
    require(Wt::session::formValue(form, name) == values.front(), "formValue is the first value");
    for (const std::string& value : values) bytes += name.size() + value.size();
    fields += values.size();
  }
  // Decoding can only shrink the text: '%XX' turns three bytes into one, and the '=' and '&'
  // separators are not counted, so the summed name and value bytes stay within the input.
  require(bytes <= input.size(), "a decoded form holds no more bytes than its input");
  std::size_t pieces = 0;
  for (const std::string& piece : fuzzsupport::split(input, '&')) pieces += !piece.empty();
  require(fields == pieces, "one field for each non-empty piece between '&'");
  // Without '%', '+' or '=' there is nothing to decode and no value to split off, so each
  // non-empty piece must come back unchanged as a name.
  if (input.find_first_of("%+=") == std::string::npos)
    for (const std::string& piece : fuzzsupport::split(input, '&'))
      if (!piece.empty()) require(form.count(piece) == 1, "a piece without escapes is its name");

  // Encoding every name and value again and decoding gives the same form, order kept.
  std::string again;
  for (const auto& [name, values] : form)
    for (const std::string& value : values)
      again += (again.empty() ? "" : "&") + encode(name) + "=" + encode(value);
  require(Wt::session::parseForm(again) == form, "decoding undoes encoding");
  return 0;
}
