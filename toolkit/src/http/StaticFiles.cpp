/*
 * Serves regular files below a document root, refusing any path that escapes it or names a
 * dot-file. handle checks the prefix list and the method, then calls locate to walk the path with
 * lstat, switching to resolve and realpath at the first symlink. It then takes the bytes from the
 * FileCache, keyed by resolved path and file version, or opens the file through openFound. A found
 * file is served, a hidden one gets 404 and a lack of resources gets 503. A missing file gets 404
 * under a listed prefix and is otherwise passed on. cache_ is mutable so these const methods can
 * fill it.
 */
#include "http/StaticFiles.h"

#include <Wt/WServer.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>  // needed by status.hpp

#include "config/Values.h"
#include "http/Compression.h"
#include "http/HttpDate.h"
#include "http/MimeTypes.h"
#include "http/Path.h"

namespace Wt::http {
namespace {

std::string withoutTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  // On failure errno is left as realpath set it, and callers read it right after.
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

// Whether a segment of path after from starts with ".": .git, .env, .htpasswd and the like.
bool hasHiddenSegment(const std::string& path, std::size_t from) {
  return path.find("/.", from) != std::string::npos;
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// These errors mean descriptors or memory ran short, not that the file is absent, so they give 503
// instead of 404.
bool outOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

// Weak comparison: "W/" does not matter for a GET.
bool matchesEntityTag(const std::string& ifNoneMatch, const std::string& etag) {
  std::size_t start = 0;
  while (start < ifNoneMatch.size()) {
    std::size_t end = ifNoneMatch.find(',', start);
    if (end == std::string::npos) end = ifNoneMatch.size();
    // Each comma-separated entry is trimmed. For example, W/"x", "abc" against etag "abc" fails on
    // the first entry and matches on the second.
    std::string tag = config::trim(ifNoneMatch.substr(start, end - start));
    start = end + 1;
    if (tag == "*") return true;
    if (tag.compare(0, 2, "W/") == 0) tag = tag.substr(2);
    if (tag == etag) return true;
  }
  return false;
}

}  // namespace

Response statusResponse(int status) {
  Response r;
  r.status = status;
  r.set("Content-Type", "text/plain; charset=utf-8");
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  r.body = std::to_string(status) + " " + std::string(reason.data(), reason.size()) + "\n";
  return r;
}

StaticFiles::StaticFiles(const std::string& docRoot, const std::vector<std::string>& staticPaths,
                         bool compression, const StaticCacheLimits& limits)
    : compression_(compression), settle_(limits.settle), cache_(limits.fileSize, limits.totalSize) {
  if (docRoot.empty()) return;
  const std::optional<std::string> root = realPath(docRoot);
  struct stat st {};
  if (!root || ::stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw WServer::Exception("Document root '" + docRoot +
                             "' is not a folder: " + std::strerror(root ? ENOTDIR : errno));
  root_ = withoutTrailingSlash(*root);
  enabled_ = true;
  for (const std::string& p : staticPaths)
    prefixes_.push_back(withoutTrailingSlash(p.empty() || p.front() != '/' ? "/" + p : p));
}

bool StaticFiles::listed(const std::string& path) const {
  for (const std::string& p : prefixes_)
    if (isAtOrBelow(path, p)) return true;
  return false;
}

// Checked on every request, kept file or not, as a link or a folder may change any time.
// Without a symlink on the way, one lstat per segment proves the path is inside the root,
// which costs a fraction of realpath's walk over the root's own folders.
StaticFiles::Found StaticFiles::locate(const std::string& path) const {
  Found found{Outcome::kMissing, std::string(), {}};
  if (!enabled_ || path.empty() || path.front() != '/' || path.back() == '/') return found;
  // A backslash is a separator elsewhere and a control character has no place in a file name.
  for (const char c : path)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return found;
  const bool hidden = hasHiddenSegment(path, 0);
  found.path.reserve(root_.size() + path.size());
  found.path = root_;
  for (std::size_t start = 1;;) {
    std::size_t end = path.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = path.size();
    const std::size_t length = end - start;
    // A path that is not normalised is nothing to serve.
    if (length == 0 || path.compare(start, length, ".") == 0 ||
        path.compare(start, length, "..") == 0)
      return found;
    // Appends "/segment", starting one character back to take in the slash. With root "/srv/www"
    // and path "/js/a.js", "/srv/www/js" is checked first, then "/srv/www/js/a.js".
    found.path.append(path, start - 1, length + 1);
    // lstat does not follow links, so a symlink at any depth is noticed here instead of being
    // traversed.
    if (::lstat(found.path.c_str(), &found.st) != 0) {
      if (outOfResources(errno)) found.outcome = Outcome::kUnavailable;
      return found;
    }
    if (S_ISLNK(found.st.st_mode)) return resolve(path, hidden);
    if (last) break;
    if (!S_ISDIR(found.st.st_mode)) return found;
    start = end + 1;
  }
  // A folder or other non-regular entry stays kMissing. A hidden regular file is reported
  // separately so handle can refuse it with 404 instead of passing it on.
  if (S_ISREG(found.st.st_mode)) found.outcome = hidden ? Outcome::kHidden : Outcome::kFile;
  return found;
}

// The path through a symlink: realpath follows every one, so a link out of the root is caught.
StaticFiles::Found StaticFiles::resolve(const std::string& path, bool hidden) const {
  Found found{Outcome::kMissing, std::string(), {}};
  std::optional<std::string> resolved = realPath(root_ + path);
  if (!resolved) {
    if (outOfResources(errno)) found.outcome = Outcome::kUnavailable;
    return found;
  }
  // Comparing with the root plus "/" keeps a sibling such as "/srv/www2/x" out of root "/srv/www",
  // and also rejects the root itself.
  if (resolved->compare(0, root_.size() + 1, root_ + "/") != 0) return found;
  found.path = std::move(*resolved);
  if (::stat(found.path.c_str(), &found.st) != 0) {
    if (outOfResources(errno)) found.outcome = Outcome::kUnavailable;
    return found;
  }
  if (!S_ISREG(found.st.st_mode)) return found;
  hidden = hidden || hasHiddenSegment(found.path, root_.size());
  found.outcome = hidden ? Outcome::kHidden : Outcome::kFile;
  return found;
}

StaticFiles::Opened StaticFiles::openFound(const Found& found) const {
  Opened opened{Outcome::kMissing, -1, {}};
  // O_NONBLOCK: should the file be swapped for a FIFO meanwhile, open must not hang.
  opened.fd = ::open(found.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // A failed open, including one refused by O_NOFOLLOW because the name became a link after locate
  // checked it, counts as missing unless resources ran out.
  if (opened.fd < 0) {
    if (outOfResources(errno)) opened.outcome = Outcome::kUnavailable;
    return opened;
  }
  // The open descriptor is checked again, since the path may have been replaced after locate's
  // stat; only a regular file is kept.
  if (::fstat(opened.fd, &opened.st) != 0 || !S_ISREG(opened.st.st_mode)) {
    ::close(opened.fd);
    opened.fd = -1;
    return opened;
  }
  opened.outcome = Outcome::kFile;
  return opened;
}

bool StaticFiles::settled(const struct stat& st) const {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Takes the later of ctime and mtime. With an mtime of 100.5 s and a settle of 2 s, ripe is
  // 102.5 s, so the file is not settled at 102.4 s but is at 102.5 s.
  timespec ripe = later(st.st_ctim, st.st_mtim) ? st.st_ctim : st.st_mtim;
  ripe.tv_sec += settle_.count();
  return !later(ripe, now);
}

std::shared_ptr<const OpenFile> StaticFiles::open(const std::string& path) const {
  const Found found = locate(path);
  if (found.outcome != Outcome::kFile) return nullptr;
  const Opened opened = openFound(found);
  if (opened.outcome != Outcome::kFile) return nullptr;
  return std::make_shared<OpenFile>(opened.fd, static_cast<std::uint64_t>(opened.st.st_size),
                                    opened.st.st_mtim.tv_sec, opened.st.st_mtim.tv_nsec);
}

std::optional<Response> StaticFiles::handle(const Request& request) const {
  if (!enabled_) return std::nullopt;
  // With no prefix list, any path may be a file but only an existing file is answered. With a
  // list, only paths under a listed prefix are handled, and all of them are answered here.
  const bool isListed = !prefixes_.empty() && listed(request.path);
  if (!prefixes_.empty() && !isListed) return std::nullopt;
  // Only reading methods reach a file; 405 says which ones do.
  const bool readOnly = request.method == "GET" || request.method == "HEAD";
  auto notAllowed = [] {
    Response r = statusResponse(405);
    r.set("Allow", "GET, HEAD");
    return r;
  };
  // Out of descriptors or memory a file is not missing, only unavailable for now.
  auto unavailable = [] {
    Response r = statusResponse(503);
    r.set("Retry-After", "1");
    return r;
  };
  // Under a listed prefix the method is refused before the disk is touched. Elsewhere only an
  // existing file earns 405, so a POST to an unknown path still reaches the entry handler.
  if (isListed && !readOnly) return notAllowed();
  const Found found = locate(request.path);
  if (found.outcome == Outcome::kUnavailable) return unavailable();
  // A hidden file gets 404 even outside the prefix list, so it is never handed to the entry
  // handler.
  if (found.outcome == Outcome::kHidden) return statusResponse(404);
  if (found.outcome == Outcome::kMissing) {
    if (isListed) return statusResponse(404);
    return std::nullopt;
  }
  if (!readOnly) return notAllowed();

  // The lookup uses the resolved path and the version taken from locate's stat.
  std::shared_ptr<const CachedFile> cached = cache_.find(found.path, FileVersion(found.st));
  std::shared_ptr<const OpenFile> file;
  if (!cached) {
    const Opened opened = openFound(found);
    if (opened.outcome == Outcome::kUnavailable) return unavailable();
    if (opened.outcome == Outcome::kMissing) {
      if (isListed) return statusResponse(404);
      return std::nullopt;
    }
    file = std::make_shared<OpenFile>(opened.fd, static_cast<std::uint64_t>(opened.st.st_size),
                                      opened.st.st_mtim.tv_sec, opened.st.st_mtim.tv_nsec);
    if (file->size() <= cache_.maxFileSize()) {
      auto made = std::make_shared<const CachedFile>(FileVersion(opened.st), file->readAll());
      // Dropping the only OpenFile closes its descriptor at once, since the bytes are now in
      // memory.
      file.reset();
      // An unsettled file is served from these fresh bytes but not kept, so the next request reads
      // it again.
      if (settled(opened.st)) cache_.insert(found.path, made);
      cached = std::move(made);
    }
  }

  const std::string etag = cached
                               ? cached->entityTag()
                               : entityTagOf(file->size(), file->mtime(), file->mtimeNanoseconds());
  const std::time_t mtime =
      cached ? static_cast<std::time_t>(cached->version().mtime) : file->mtime();
  // If-None-Match wins over If-Modified-Since when both are sent.
  const std::string ifNoneMatch = request.header("If-None-Match");
  bool notModified = false;
  if (!ifNoneMatch.empty()) {
    notModified = matchesEntityTag(ifNoneMatch, etag);
  } else if (const auto since = parseHttpDate(request.header("If-Modified-Since"))) {
    // HTTP dates carry whole seconds, so equal times count as unmodified: an mtime of 1000 with
    // If-Modified-Since 1000 gives 304.
    notModified = mtime <= *since;
  }

  Response r;
  if (notModified) {
    r.status = 304;
  } else {
    r.set("Content-Type", contentTypeFor(request.path));
  }
  r.set("Last-Modified", cached ? cached->lastModified() : formatHttpDate(mtime));
  r.set("ETag", etag);
  if (notModified) return r;
  if (!cached) {
    // A file too large for the cache is streamed from the descriptor kept open here and is not
    // gzipped at this stage.
    r.file = std::move(file);
  } else if (compression_ && gzipPays(request, r.header("Content-Type"), cached->bytes()->size())) {
    r.sharedBody = cached->gzipped();
    markGzipped(r);
  } else {
    r.sharedBody = cached->bytes();
  }
  return r;
}

}  // namespace Wt::http
