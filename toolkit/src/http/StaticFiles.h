#ifndef WT_HTTP_STATICFILES_H_
#define WT_HTTP_STATICFILES_H_

#include <optional>
#include <string>
#include <vector>

#include "http/Message.h"

namespace Wt::http {

// Maps request paths to regular files below the document root; nothing outside it is opened.
class StaticFiles {
 public:
  // An empty docRoot serves no files. Throws Wt::WServer::Exception when docRoot is not a
  // usable folder.
  StaticFiles(const std::string& docRoot, const std::vector<std::string>& staticPaths);

  // The answer when the request is for a static file: with a static path list, any path under
  // a listed prefix (404 when no such file); without one, a path that names a regular file.
  // nullopt: not a static file, the request goes on to the entry point.
  std::optional<Response> handle(const Request& request) const;

  // The file below the root that a normalised path names, or null.
  std::shared_ptr<const OpenFile> open(const std::string& path) const;

 private:
  bool listed(const std::string& path) const;

  std::string root_;  // resolved, without a trailing slash ("" for "/")
  bool enabled_ = false;
  std::vector<std::string> prefixes_;  // without a trailing slash ("" for "/")
};

// A small plain-text answer for a status, e.g. "404 Not Found".
Response statusResponse(int status);

}  // namespace Wt::http

#endif
