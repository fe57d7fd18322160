// The request target's decoding and its mapping onto the document root.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "http/Path.h"
#include "http/StaticFiles.h"

using fuzzsupport::require;
using fuzzsupport::Site;
using Wt::http::StaticFiles;

namespace {

// Any segment starting with '.' counts, so ".git", "." and ".." match, as does a file inside a
// dot-folder such as "/a/.b/c".
bool hasDotSegment(const std::string& path) {
  for (const std::string& segment : fuzzsupport::split(path, '/'))
    if (!segment.empty() && segment.front() == '.') return true;
  return false;
}

void checkFile(const Site& site, const std::shared_ptr<const Wt::http::OpenFile>& file,
               const std::string& path) {
  if (!file) return;
  require(site.holdsInside(*file), "an opened file lies below the document root");
  // Only files under 4096 bytes are read for the marker; larger ones are checked by descriptor
  // alone.
  if (file->size() < 4096)
    require(file->readAll().find(Site::kSecret) == std::string::npos,
            "no file from outside the root is opened");
  require(!hasDotSegment(path), "no dotfile or file in a dot-folder is opened");
}

// Slashes folded: what a target without escapes, dots or query must decode to.
std::string folded(const std::string& target) {
  std::string out;
  for (const char c : target)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and kept for every input, so the temporary site is created a single time per
  // process.
  static const Site site;
  static const StaticFiles anyFile(site.root(), {});
  static const StaticFiles listed(site.root(), {"/js", "/out", "/sub/"});
  const std::string target = fuzzsupport::text(data, size);

  // Paths given to open are normalised, but the root must hold whatever it gets.
  for (const StaticFiles* files : {&anyFile, &listed}) {
    const auto file = files->open(target);
    if (file) require(site.holdsInside(*file), "a raw path opens nothing outside the root");
  }

  std::string path, query;
  const bool parsed = Wt::http::parseTarget(target, path, query);
  // The three-byte string includes the NUL, where a plain literal would end. Plain means the
  // target starts with '/' and has no escape, query or NUL.
  const bool plain = !target.empty() && target.front() == '/' &&
                     target.find_first_of(std::string("%?\0", 3)) == std::string::npos;
  bool dotted = false;
  // Only whole "." or ".." segments count, so "/a/../b" is dotted but "/.x" is not.
  for (const std::string& segment : fuzzsupport::split(target, '/'))
    dotted = dotted || segment == "." || segment == "..";
  if (plain && !dotted) {
    require(parsed, "a plain path is accepted");
    require(path == folded(target), "a plain path only has its slashes folded");
  }
  if (!parsed) return 0;

  require(!path.empty() && path.front() == '/', "a decoded path starts with '/'");
  require(path.find('\0') == std::string::npos, "a decoded path holds no NUL");
  const std::vector<std::string> segments = fuzzsupport::split(path.substr(1), '/');
  for (std::size_t i = 0; i < segments.size(); ++i) {
    require(segments[i] != "." && segments[i] != "..", "a decoded path has no dot segments");
    // An empty segment may only be the last one, a trailing '/': "/a/" gives "a", "" and passes,
    // while "/a//b" fails.
    require(!segments[i].empty() || i + 1 == segments.size(), "a decoded path has no '//'");
  }
  // The query is compared with the raw text only for targets starting with '/'; "/a?b?c" must give
  // the query "b?c".
  if (target.front() == '/') {
    const std::size_t mark = target.find('?');
    require(query == (mark == std::string::npos ? "" : target.substr(mark + 1)),
            "the query is the raw text after the first '?'");
  }
  // A path still holding '%' or '?' would be decoded or split again, so only other paths must map
  // onto themselves.
  if (path.find_first_of("%?") == std::string::npos) {
    std::string again, noQuery;
    require(Wt::http::parseTarget(path, again, noQuery) && again == path && noQuery.empty(),
            "a decoded path decodes to itself");
  }

  Wt::http::Request request;
  request.method = "GET";
  request.target = target;
  request.path = path;
  request.query = query;
  for (const StaticFiles* files : {&anyFile, &listed}) {
    checkFile(site, files->open(path), path);
    // An empty optional leaves nothing to check; a response's file goes through the same checks as
    // a direct open.
    if (const std::optional<Wt::http::Response> r = files->handle(request)) {
      require(r->status >= 200 && r->status <= 599, "a valid status");
      checkFile(site, r->file, path);
    }
  }
  return 0;
}
