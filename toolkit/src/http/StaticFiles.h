#ifndef WT_HTTP_STATICFILES_H_
#define WT_HTTP_STATICFILES_H_

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "http/FileCache.h"
#include "http/Message.h"

namespace Wt::http {

// How much of the document root is kept in memory.
struct StaticCacheLimits {
  std::size_t fileSize = 256 * 1024;  // a larger file is streamed from disk each time
  std::size_t totalSize = 32 * 1024 * 1024;
  // A file changed this recently is read again each time: a second change within the
  // same tick of the file system's clock would leave its version as it was.
  std::chrono::seconds settle{2};
};

// Maps request paths to regular files below the document root; nothing outside it is opened,
// and no name starting with ".". Small files are kept in memory, checked on every request.
class StaticFiles {
 public:
  // An empty docRoot serves no files. Throws Wt::WServer::Exception when docRoot is not a
  // usable folder. With compression, a kept file's gzip form is kept too.
  StaticFiles(const std::string& docRoot, const std::vector<std::string>& staticPaths,
              bool compression = false, const StaticCacheLimits& limits = StaticCacheLimits());

  // The answer when the request is for a static file: with a static path list, any path under
  // a listed prefix (404 when no such file); without one, a path that names a regular file.
  // nullopt: not a static file, the request goes on to the entry point.
  std::optional<Response> handle(const Request& request) const;

  // The file below the root that a normalised path names, or null.
  std::shared_ptr<const OpenFile> open(const std::string& path) const;

  // What the files kept in memory are charged against StaticCacheLimits::totalSize.
  std::size_t cachedSize() const { return cache_.totalSize(); }

 private:
  enum class Outcome { kFile, kHidden, kMissing, kUnavailable };
  struct Found {
    Outcome outcome;
    std::string path;  // resolved
    struct stat st;
  };
  struct Opened {
    Outcome outcome;
    int fd;
    struct stat st;
  };

  bool listed(const std::string& path) const;
  Found locate(const std::string& path) const;
  Found resolve(const std::string& path, bool hidden) const;
  Opened openFound(const Found& found) const;
  bool settled(const struct stat& st) const;

  std::string root_;  // resolved, without a trailing slash ("" for "/")
  bool enabled_ = false;
  std::vector<std::string> prefixes_;  // without a trailing slash ("" for "/")
  bool compression_;
  std::chrono::seconds settle_;
  mutable FileCache cache_;
};

// A small plain-text answer for a status, e.g. "404 Not Found".
Response statusResponse(int status);

}  // namespace Wt::http

#endif
