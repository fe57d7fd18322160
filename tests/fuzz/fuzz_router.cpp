// The routing of a request: a static file, the entry point, or 404, and then compression.
// The input is "METHOD TARGET", header lines "Name: value", a blank line and the body.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "config/Values.h"
#include "http/Compression.h"
#include "http/Path.h"
#include "http/Router.h"

using fuzzsupport::require;
using fuzzsupport::Site;
using namespace Wt::http;

namespace {

// 12 bytes of markup plus 500 'e', so 512 bytes in all.
const std::string kEntryBody = "<p>entry</p>" + std::string(500, 'e');  // compressed when asked
const std::vector<std::string> kStatic = {"/js", "/css", "/out"};

// Members initialise in declaration order, so site and log exist before the routers below call
// make with site.root() and log. The handlers capture this and count their calls in entryCalls, so
// the object must not move; it lives in a function-local static.
struct Routers {
  Site site;
  Wt::log::Logger log;
  int entryCalls = 0;
  Router listed = make(kStatic, true, true);
  Router listedPlain = make(kStatic, false, true);  // the same, never compressed
  Router any = make({}, true, true);                // any existing file is static
  Router bare = make({"/js"}, false, false);        // no entry point: 404
  StaticFiles files{site.root(), {}};

  Routers() { log.setFile("/dev/null"); }

  Router make(const std::vector<std::string>& staticPaths, bool compression, bool entry) {
    Wt::config::ServerConfig config;
    config.options.docRoot = site.root();
    config.options.staticPaths = staticPaths;
    config.options.compression = compression;
    // Without an entry point the handler is nullptr. With one, it returns kEntryBody as HTML, or
    // throws when the body is exactly "throw".
    if (!entry) return Router(config, log, nullptr);
    return Router(config, log, [this](const Request& request) {
      ++entryCalls;
      if (request.body == "throw") throw std::runtime_error("the handler failed");
      Response r;
      r.set("Content-Type", "text/html; charset=utf-8");
      r.body = kEntryBody;
      return r;
    });
  }
};

bool underStaticPath(const std::string& path, const std::vector<std::string>& prefixes) {
  for (const std::string& p : prefixes)
    if (isAtOrBelow(path, p)) return true;
  return false;
}

// The bytes the client would get, uncompressed.
std::string content(const Response& r) {
  // The file is read first, then the shared body, then the inline body.
  std::string bytes = r.file ? r.file->readAll() : r.sharedBody ? *r.sharedBody : r.body;
  if (r.header("Content-Encoding") == "gzip") {
    try {
      bytes = testsupport::gunzip(bytes);
    } catch (const std::exception&) {
      // require(false, ...) ends the run under this property, so the input is kept.
      require(false, "a gzip body is whole gzip");
    }
  }
  return bytes;
}

// What holds for every router's answer.
void checkAnswer(const Routers& routers, const Request& request, const Response& r) {
  require(r.status >= 200 && r.status <= 599, "a valid status");
  const bool reading = request.method == "GET" || request.method == "HEAD";
  if (r.file || r.sharedBody) require(reading, "only GET and HEAD get a file body");
  if (r.file) require(routers.site.holdsInside(*r.file), "a file lies below the document root");
  if (r.status == 304) require(!r.file && !r.sharedBody && r.body.empty(), "304 has no body");
  if (r.header("Content-Encoding") == "gzip")
    require(acceptsGzip(request.header("Accept-Encoding")), "gzip only when accepted");
  // Larger files skip the content checks; the checks above still hold for them.
  if (r.file && r.file->size() > 64 * 1024) return;
  const std::string bytes = content(r);
  require(bytes.find(Site::kSecret) == std::string::npos, "nothing from outside the root");
  require(bytes.find(Site::kDotfile) == std::string::npos, "no dotfile is served");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Routers routers;
  const std::string input = fuzzsupport::text(data, size);
  // Without a blank line, blank is npos, substr takes the whole input as the head, and the body
  // stays empty.
  const std::size_t blank = input.find("\n\n");
  const std::vector<std::string> lines = fuzzsupport::split(input.substr(0, blank), '\n');

  Request request;
  // lines[0] exists because split always gives at least one part; a first line without a space is
  // skipped.
  const std::size_t space = lines[0].find(' ');
  if (space == std::string::npos) return 0;
  request.method = lines[0].substr(0, space);
  request.target = lines[0].substr(space + 1);
  // A target that does not decode is answered 400 before routing.
  if (!parseTarget(request.target, request.path, request.query)) return 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    // Lines without ':' are skipped; the name is kept as given, and the value after the first ':'
    // is passed through trim.
    request.headers.emplace_back(lines[i].substr(0, colon),
                                 Wt::config::trim(lines[i].substr(colon + 1)));
  }
  if (blank != std::string::npos) request.body = input.substr(blank + 2);
  const bool reading = request.method == "GET" || request.method == "HEAD";
  const bool isStatic = underStaticPath(request.path, kStatic);

  for (const Router* router : {&routers.listed, &routers.listedPlain, &routers.any}) {
    // Whether the entry point ran is read from the change in entryCalls across this one handle
    // call.
    const int before = routers.entryCalls;
    const Response r = router->handle(request);
    const bool entered = routers.entryCalls != before;
    checkAnswer(routers, request, r);
    if (entered && request.body == "throw") require(r.status == 500, "a failed handler: 500");
    if (router == &routers.any) {
      // The any router has no static list, so it is held to a different rule: it must never send a
      // GET or HEAD for an existing file to the entry point.
      if (entered && reading) require(!routers.files.open(request.path), "no file is passed by");
      continue;
    }
    // For the listed routers, the entry point runs exactly when the path is outside kStatic,
    // whatever the method.
    require(entered != isStatic, "a static path never reaches the entry point, others always");
    if (isStatic && !reading)
      require(r.status == 405 && r.header("Allow") == "GET, HEAD", "405 names GET and HEAD");
  }

  // Compression changes how the bytes travel, not which bytes they are.
  const Response compressed = routers.listed.handle(request);
  // listed and listedPlain differ only in compression, so the same request must give the same
  // status and the same decoded bytes.
  const Response plain = routers.listedPlain.handle(request);
  require(compressed.status == plain.status, "compression keeps the status");
  require(content(compressed) == content(plain), "compression keeps the content");

  const Response r = routers.bare.handle(request);
  checkAnswer(routers, request, r);
  // bare has no entry point and lists only "/js", so every other path must get 404.
  if (!isAtOrBelow(request.path, "/js")) require(r.status == 404, "no entry point: 404");
  return 0;
}
