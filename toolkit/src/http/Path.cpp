/*
 * Turns a raw request target into a decoded, normalised path plus its raw query, and compares such
 * paths with prefixes. parseTarget strips an absolute form's scheme and host and splits at the
 * first "?". It percent-decodes the path and only then resolves its segments, so later checks see
 * no escapes, dots or doubled slashes.
 */
#include "http/Path.h"

#include <vector>

namespace Wt::http {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The last test separates "/apple" from prefix "/app": the character right after the prefix must
// be a slash. The empty prefix matches because comparing zero characters always succeeds.
bool isAtOrBelow(const std::string& path, const std::string& prefix) {
  return path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || prefix.empty() || prefix.back() == '/' ||
          path[prefix.size()] == '/');
}

namespace {

bool percentDecode(const std::string& in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // An escape needs two more characters, so "%4" at the end or a lone "%" makes the whole target
    // invalid.
    if (i + 2 >= in.size()) return false;
    const int hi = hexDigitValue(in[i + 1]);
    const int lo = hexDigitValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out.find('\0') == std::string::npos;
}

}  // namespace

bool parseTarget(const std::string& target, std::string& path, std::string& query) {
  std::string raw = target;
  // The absolute form ("http://host/p") is allowed by HTTP/1.1; only its path matters here.
  for (const char* scheme : {"http://", "https://"}) {
    const std::string s = scheme;
    if (raw.compare(0, s.size(), s) == 0) {
      const std::size_t slash = raw.find_first_of("/?", s.size());
      raw = slash == std::string::npos ? "/" : raw.substr(slash);
      if (raw.front() == '?') raw.insert(0, "/");
      break;
    }
  }
  if (raw.empty() || raw.front() != '/') return false;

  const std::size_t mark = raw.find('?');
  query = mark == std::string::npos ? std::string() : raw.substr(mark + 1);
  std::string decoded;
  if (!percentDecode(raw.substr(0, mark), decoded)) return false;

  // Decoding comes first, so an encoded "%2e%2e" or "%2f" is resolved like its plain form.
  std::vector<std::string> segments;
  std::size_t start = 1;
  // Using <= also visits the empty segment after a trailing slash. Trace for "/a/./b/../c/": "a"
  // is kept, "." is skipped, "b" is kept and then removed by "..", "c" is kept and the final empty
  // segment is skipped. That gives "/a/c", and the trailing slash is added below.
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string segment = decoded.substr(start, end - start);
    if (segment == "..") {
      // A ".." with nothing left to remove, as in "/..", would climb above the root, so the target
      // is refused.
      if (segments.empty()) return false;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }

  path = "/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) path += '/';
    path += segments[i];
  }
  // "/a/", "/a/." and "/a/b/.." all name the folder "/a/".
  const std::string last = decoded.substr(decoded.rfind('/') + 1);
  const bool trailing = last.empty() || last == "." || last == "..";
  if (trailing && path.size() > 1) path += '/';
  return true;
}

}  // namespace Wt::http
