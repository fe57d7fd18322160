#ifndef WT_HTTP_PATH_H_
#define WT_HTTP_PATH_H_

#include <string>

namespace Wt::http {

// Splits a request target into its percent-decoded, normalised path ("." and ".." resolved,
// repeated slashes folded, a trailing slash kept) and its raw query. False for a target that
// is not a path, has a bad escape or a NUL, or climbs above the root.
bool parseTarget(const std::string& target, std::string& path, std::string& query);

// Whether a normalised path is the prefix itself or lies below it ("/app" covers "/app" and
// "/app/x", not "/apple"); a prefix ending in "/" or empty covers everything it starts.
bool isAtOrBelow(const std::string& path, const std::string& prefix);

// The value of a hexadecimal digit, -1 for any other character.
int hexDigitValue(char c);

}  // namespace Wt::http

#endif
