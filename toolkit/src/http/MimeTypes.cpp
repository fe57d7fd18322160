/*
 * Picks a Content-Type from a file name's extension by a case-insensitive linear scan of a fixed
 * table, with a generic binary type as the fallback.
 */
#include "http/MimeTypes.h"

#include <strings.h>

namespace Wt::http {

std::string contentTypeFor(const std::string& fileName) {
  struct Entry {
    const char* extension;
    const char* type;
  };
  static const Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
  };
  const std::size_t slash = fileName.rfind('/');
  const std::size_t dot = fileName.rfind('.');
  // Only a dot after the last slash starts an extension. "/v1.2/readme" has none and falls back,
  // "x.tar.gz" yields "gz", and "LOGO.PNG" matches "png".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    const std::string extension = fileName.substr(dot + 1);
    for (const Entry& e : kTypes)
      if (strcasecmp(extension.c_str(), e.extension) == 0) return e.type;
  }
  // Also reached for a name ending in ".", whose empty extension matches no entry.
  return "application/octet-stream";
}

}  // namespace Wt::http
