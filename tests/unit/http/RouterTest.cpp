/*
 * Tests the static-file router and its helpers: whether a request becomes a file, the entry
 * handler or an error status, conditional requests and validators, MIME types, HTTP dates, gzip
 * negotiation, dotfile refusal, running out of descriptors and handler exceptions. The fixture
 * builds a document root in a temporary folder and makes routers over it whose entry handler
 * counts its calls. outcome() uses that count to tell "entry" from a status. The tests build one
 * router per configuration and then change config.options, expecting each router to keep the
 * settings it was built with.
 */
#include <Wt/WServer.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>

#include "http/Compression.h"
#include "http/HttpDate.h"
#include "http/MimeTypes.h"
#include "http/Router.h"
#include "support/TestSupport.h"

namespace Wt::http {
namespace {

using testsupport::TempDir;

// A document root and a router over it whose entry handler answers "entry".
class RouterTest : public ::testing::Test {
 protected:
  // The 13-byte script and the 1000-byte stylesheet sit on either side of the size below which the
  // compression test expects no gzip.
  RouterTest() {
    dir.write("docroot/js/test.js", "var wg = {};\n");
    dir.write("docroot/css/site.css", std::string(1000, 'c'));
    dir.write("docroot/index.html", "<p>hi</p>");
    dir.write("docroot/sub/file.txt", "text");
    config.options.docRoot = dir.path() + "/docroot";
    // Router errors go to this file, which the handler-failure test reads back.
    log.setFile(dir.path() + "/log");
  }

  // Builds a new Router from the current config on each call; the lambda captures this, so
  // entryCalls counts calls from every router of the fixture.
  Router router() {
    return Router(config, log, [this](const Request&) {
      ++entryCalls;
      Response r;
      r.set("Content-Type", "text/html; charset=utf-8");
      r.body = "entry";
      return r;
    });
  }

  // Target and path are set to the same string with no parsing, so paths passed here must already
  // be decoded and normalised.
  static Request request(const std::string& method, const std::string& path,
                         HeaderList headers = {}) {
    Request r;
    r.method = method;
    r.target = path;
    r.path = path;
    r.headers = std::move(headers);
    return r;
  }

  // The bytes the server would send, in the order it picks them.
  static std::string bodyOf(const Response& r) {
    // A file wins over shared bytes, and those win over body.
    if (r.file) return r.file->readAll();
    if (r.sharedBody) return *r.sharedBody;
    return r.body;
  }

  // "file", "entry", or the status of another answer.
  std::string outcome(const Router& router, const std::string& method, const std::string& path) {
    // The entry handler is spotted by its counter, not by its status, because it also answers 200.
    // A 200 with a file or shared body is "file"; 304, 404, 405 and the rest come back as their
    // number.
    const int before = entryCalls;
    const Response r = router.handle(request(method, path));
    if (entryCalls != before) return "entry";
    if (r.status == 200 && (r.file || r.sharedBody)) return "file";
    return std::to_string(r.status);
  }

  TempDir dir;
  config::ServerConfig config;
  log::Logger log;
  int entryCalls = 0;
};

// With a list only the listed prefixes are files, everything else reaches the application,
// even a file that exists; without one, any existing regular file is served.
TEST_F(RouterTest, StaticPathListDecidesWhatIsAFile) {
  struct {
    const char* method;
    const char* path;
    const char* withList;
    const char* withoutList;
  } cases[] = {
      {"GET", "/js/test.js", "file", "file"},   {"HEAD", "/js/test.js", "file", "file"},
      {"GET", "/css/site.css", "file", "file"}, {"GET", "/js/missing.js", "404", "entry"},
      {"GET", "/js", "404", "entry"},  // a folder is never listed
      {"GET", "/js/", "404", "entry"},          {"GET", "/jsx", "entry", "entry"},
      {"GET", "/index.html", "entry", "file"},  {"GET", "/sub/file.txt", "entry", "file"},
      {"GET", "/", "entry", "entry"},           {"GET", "/app/x", "entry", "entry"},
      {"POST", "/js/test.js", "405", "405"},    {"PUT", "/js/missing.js", "405", "entry"},
      {"POST", "/index.html", "entry", "405"},  {"OPTIONS", "/css/site.css", "405", "405"},
  };
  // One prefix is given with a trailing slash and one without. The cases show "/jsx" is not under
  // "/js", so matching is by whole path segment. The folders "/js" and "/js/" themselves give 404.
  config.options.staticPaths = {"/js", "/css/"};
  const Router listed = router();
  config.options.staticPaths.clear();
  const Router unlisted = router();
  // Only GET and HEAD may fetch files. Another method on a path that would be a file gets 405;
  // otherwise it reaches the entry handler. So PUT on a missing listed file is 405, but without a
  // list it goes to the entry handler.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(listed, c.method, c.path), c.withList) << c.method << " " << c.path;
    EXPECT_EQ(outcome(unlisted, c.method, c.path), c.withoutList) << c.method << " " << c.path;
  }
  const Response notAllowed = listed.handle(request("POST", "/js/test.js"));
  EXPECT_EQ(notAllowed.header("Allow"), "GET, HEAD");
}

TEST_F(RouterTest, MissingDocumentRootIsAStartFailure) {
  config.options.docRoot = dir.path() + "/nowhere";
  try {
    // Construction itself checks the document root, so the exception comes from router(), before
    // any request.
    router();
    FAIL() << "no exception";
  } catch (const WServer::Exception& e) {
    EXPECT_NE(std::string(e.what()).find(dir.path() + "/nowhere"), std::string::npos) << e.what();
  }
}

TEST_F(RouterTest, FileHeadersAndConditionalRequests) {
  const std::string path = dir.path() + "/docroot/js/test.js";
  // 1700000000 formats as the Last-Modified below; utime sets both access and modification time to
  // it.
  const std::time_t mtime = 1700000000;
  utimbuf times{mtime, mtime};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
  // Off, so the body and strong ETag are the plain file's; the compression test shows a gzipped
  // file gets a weak one.
  config.options.compression = false;
  const Router r = router();
  const Response full = r.handle(request("GET", "/js/test.js"));
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(bodyOf(full), "var wg = {};\n");
  EXPECT_EQ(full.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(full.header("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  const std::string etag = full.header("ETag");
  ASSERT_FALSE(etag.empty());

  // If-None-Match matches weakly: a W/ prefix, a list member or "*" all match. If-Modified-Since
  // gives 304 at or after the file time; one second earlier, or an unreadable date, gives 200.
  // When If-None-Match is present, the date is not consulted.
  struct {
    const char* name;
    HeaderList headers;
    int status;
  } cases[] = {
      {"same etag", {{"If-None-Match", etag}}, 304},
      {"weak form of the etag", {{"If-None-Match", "W/" + etag}}, 304},
      {"etag in a list", {{"If-None-Match", "\"other\", " + etag}}, 304},
      {"any etag", {{"If-None-Match", "*"}}, 304},
      {"other etag", {{"If-None-Match", "\"other\""}}, 200},
      {"modified since earlier", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200},
      {"not modified since", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 304},
      {"not modified since, later", {{"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT"}}, 304},
      {"obsolete date form", {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
      {"unreadable date", {{"If-Modified-Since", "yesterday"}}, 200},
      {"etag wins over the date",
       {{"If-None-Match", "\"other\""}, {"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT"}},
       200},
  };
  for (const auto& c : cases) {
    const Response res = r.handle(request("GET", "/js/test.js", c.headers));
    EXPECT_EQ(res.status, c.status) << c.name;
    // A 304 carries neither file nor body but repeats the ETag.
    if (c.status == 304) {
      EXPECT_FALSE(res.file) << c.name;
      EXPECT_TRUE(res.body.empty()) << c.name;
      EXPECT_EQ(res.header("ETag"), etag) << c.name;
    }
  }
}

// Matching ignores case, and only the last segment's extension counts: "/dir.js/file" has none.
TEST(MimeTypes, ByExtension) {
  struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"/js/test.js", "text/javascript; charset=utf-8"},
      {"/a/B.JS", "text/javascript; charset=utf-8"},
      {"/index.html", "text/html; charset=utf-8"},
      {"/s.css", "text/css; charset=utf-8"},
      {"/r.txt", "text/plain; charset=utf-8"},
      {"/d.json", "application/json"},
      {"/i.svg", "image/svg+xml"},
      {"/p.png", "image/png"},
      {"/f.woff2", "font/woff2"},
      {"/noextension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentTypeFor(c.name), c.type) << c.name;
}

TEST(HttpDate, FormatsAndReadsTheThreeForms) {
  // The three accepted forms are the fixed GMT form, the two-digit-year form with a full day name,
  // and the asctime form with a space-padded day; all must give 784111777. An unknown month, a
  // zone other than GMT, or hour 25 is rejected.
  EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"})
    EXPECT_EQ(parseHttpDate(text), std::optional<std::time_t>(784111777)) << text;
  for (const char* text : {"", "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 CET",
                           "Sun, 06 Nov 1994 25:49:37 GMT"})
    EXPECT_FALSE(parseHttpDate(text)) << text;
}

// Matching ignores case; x-gzip counts as gzip, and "*" allows it. q=0 refuses it, and an explicit
// gzip;q=0 beats a "*" in the same header.
TEST(Compression, AcceptEncodingAndTypes) {
  struct {
    const char* header;
    bool gzip;
  } accepts[] = {
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, gzip;q=0.8", true},
      {"GZIP", true},
      {"x-gzip", true},
      {"*", true},
      {"", false},
      {"identity", false},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip; q=0.0, *", false},
      {"*;q=0", false},
      {"*, gzip;q=0", false},
  };
  for (const auto& c : accepts) EXPECT_EQ(acceptsGzip(c.header), c.gzip) << c.header;

  // Text types, JavaScript, JSON, SVG and +json suffixes compress, with case ignored. Images,
  // octet streams and already-gzipped data do not.
  struct {
    const char* type;
    bool compressible;
  } types[] = {
      {"text/html; charset=utf-8", true},
      {"text/javascript; charset=utf-8", true},
      {"application/javascript", true},
      {"application/json", true},
      {"image/svg+xml", true},
      {"application/ld+json", true},
      {"Text/CSS", true},
      {"image/png", false},
      {"application/octet-stream", false},
      {"application/gzip", false},
      {"", false},
  };
  for (const auto& c : types) EXPECT_EQ(isCompressible(c.type), c.compressible) << c.type;

  const std::string data = std::string(5000, 'z') + "end";
  // A round trip through the test's gunzip; even empty input must yield a valid gzip stream.
  EXPECT_EQ(testsupport::gunzip(gzip(data)), data);
  EXPECT_EQ(testsupport::gunzip(gzip("")), "");
}

// Entry responses are compressed like files, small and incompressible ones are left alone,
// and a compressed file's validator becomes weak.
TEST_F(RouterTest, CompressesWhatTheClientAccepts) {
  const Router r = router();
  const HeaderList gzipOk = {{"Accept-Encoding", "gzip"}};

  const Response css = r.handle(request("GET", "/css/site.css", gzipOk));
  EXPECT_EQ(css.header("Content-Encoding"), "gzip");
  EXPECT_EQ(css.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(testsupport::gunzip(bodyOf(css)), std::string(1000, 'c'));
  // A gzipped body differs from the file's bytes, so its validator carries the W/ prefix.
  EXPECT_EQ(css.header("ETag").compare(0, 2, "W/"), 0);
  // The weak validator still makes a 304.
  EXPECT_EQ(
      r.handle(request("GET", "/css/site.css", {{"If-None-Match", css.header("ETag")}})).status,
      304);

  const Response identity = r.handle(request("GET", "/css/site.css"));
  EXPECT_EQ(bodyOf(identity), std::string(1000, 'c'));
  EXPECT_TRUE(identity.header("Content-Encoding").empty());
  // Vary is set even on the identity answer, since whether the answer would be gzipped depends on
  // that header.
  EXPECT_EQ(identity.header("Vary"), "Accept-Encoding");

  const Response small = r.handle(request("GET", "/js/test.js", gzipOk));
  // The 13-byte script stays uncompressed even though gzip is accepted.
  EXPECT_TRUE(small.header("Content-Encoding").empty());

  Router page(config, log, [](const Request&) {
    Response res;
    res.set("Content-Type", "text/html; charset=utf-8");
    res.set("Vary", "Cookie");
    res.body = std::string(2000, 'p');
    return res;
  });
  const Response html = page.handle(request("GET", "/", gzipOk));
  EXPECT_EQ(html.header("Content-Encoding"), "gzip");
  // Accept-Encoding is appended to the handler's own Vary value with ", ", not put in its place.
  EXPECT_EQ(html.header("Vary"), "Cookie, Accept-Encoding");
  EXPECT_EQ(testsupport::gunzip(html.body), std::string(2000, 'p'));

  // Shared bytes are compressed like a body.
  Router shared(config, log, [](const Request&) {
    Response res;
    res.set("Content-Type", "text/html; charset=utf-8");
    res.sharedBody = std::make_shared<const std::string>(2000, 's');
    return res;
  });
  const Response sharedHtml = shared.handle(request("GET", "/", gzipOk));
  EXPECT_EQ(sharedHtml.header("Content-Encoding"), "gzip");
  EXPECT_EQ(testsupport::gunzip(bodyOf(sharedHtml)), std::string(2000, 's'));

  Router image(config, log, [](const Request&) {
    Response res;
    res.set("Content-Type", "image/png");
    res.body = std::string(2000, 'i');
    return res;
  });
  // PNG is not a compressible type, so a 2000-byte image body is left as it is.
  EXPECT_TRUE(image.handle(request("GET", "/", gzipOk)).header("Content-Encoding").empty());

  config.options.compression = false;
  const Router off = router();
  const Response plain = off.handle(request("GET", "/css/site.css", gzipOk));
  EXPECT_TRUE(plain.header("Content-Encoding").empty());
  // With compression off the router adds no Vary either.
  EXPECT_TRUE(plain.header("Vary").empty());
  EXPECT_EQ(bodyOf(plain), std::string(1000, 'c'));
}

// A name starting with "." is never a file to serve (.git, .env, .htpasswd), also when a
// symlink without a dot leads to it; a missing one is no file either.
TEST_F(RouterTest, DotfilesAreNotServed) {
  dir.write("docroot/.env", "SECRET=1");
  dir.write("docroot/js/.hidden.js", "hidden");
  dir.write("docroot/.git/config", "[core]");
  // env.js has no dot, but it links to .env; the expected 404 with either router shows the link's
  // target name is checked too.
  std::filesystem::create_symlink("../.env", dir.path() + "/docroot/js/env.js");
  // A dotted name behind a linked folder, itself a link to a plain name.
  std::filesystem::create_directory_symlink("sub", dir.path() + "/docroot/linked");
  // Here the requested name is dotted while the link's target is plain; it is still refused.
  std::filesystem::create_symlink("file.txt", dir.path() + "/docroot/sub/.alias.txt");
  struct {
    const char* path;
    const char* withList;
    const char* withoutList;
  } cases[] = {
      {"/.env", "entry", "404"},
      {"/js/.hidden.js", "404", "404"},
      {"/.git/config", "entry", "404"},
      {"/js/env.js", "404", "404"},
      {"/linked/.alias.txt", "entry", "404"},
      {"/js/.missing.js", "404", "entry"},
      {"/js/test.js", "file", "file"},
  };
  // Without a list, every dotfile case gives 404. With a list, paths outside /js reach the entry
  // handler, and dotfiles under /js give 404.
  config.options.staticPaths = {"/js"};
  const Router listed = router();
  config.options.staticPaths.clear();
  const Router unlisted = router();
  for (const auto& c : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      EXPECT_EQ(outcome(listed, method, c.path), c.withList) << method << " " << c.path;
      EXPECT_EQ(outcome(unlisted, method, c.path), c.withoutList) << method << " " << c.path;
    }
  }
}

// Takes every descriptor the process may still open, and gives them back.
class DescriptorsUsedUp {
 public:
  // Caps the soft limit at 512 so few duplicates are needed. It then duplicates one /dev/null
  // descriptor until fcntl fails, leaving the process none to open. The destructor closes them and
  // restores the saved limit.
  DescriptorsUsedUp() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit low = saved_;
    if (low.rlim_cur > 512) low.rlim_cur = 512;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) throw std::runtime_error("setrlimit failed");
    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Nothing was taken, so the destructor has nothing to close.
    if (first < 0) return;  // none left already
    taken_.push_back(first);
    for (int fd; (fd = ::fcntl(first, F_DUPFD_CLOEXEC, 0)) >= 0;) taken_.push_back(fd);
  }
  ~DescriptorsUsedUp() {
    for (const int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// Out of descriptors a file is not missing, only unavailable for now: 503 with Retry-After
// rather than 404 or the application, for a small and a large file alike.
TEST_F(RouterTest, OutOfDescriptorsIsATemporaryFailure) {
  // 8 MiB alongside the 13-byte script, since both sizes must give 503.
  dir.write("docroot/js/big.js", std::string(8 * 1024 * 1024, 'b'));
  config.options.staticPaths = {"/js"};
  const Router listed = router();
  config.options.staticPaths.clear();
  const Router unlisted = router();
  for (const char* path : {"/js/test.js", "/js/big.js"}) {
    for (const Router* r : {&listed, &unlisted}) {
      int status = 0;
      std::string retryAfter;
      const int before = entryCalls;
      {
        // The status and header are copied out inside this scope. The response is destroyed before
        // the descriptors come back, and the checks run only after.
        DescriptorsUsedUp exhausted;
        const Response res = r->handle(request("GET", path));
        status = res.status;
        retryAfter = res.header("Retry-After");
      }
      // The entry handler must not be tried in place of the file, with or without a list.
      EXPECT_EQ(entryCalls, before) << path;
      EXPECT_EQ(status, 503) << path;
      EXPECT_FALSE(retryAfter.empty()) << path;
    }
    // With descriptors back, the same file is served again, so the earlier failure was not kept.
    EXPECT_EQ(outcome(listed, "GET", path), "file") << path;
  }
}

TEST_F(RouterTest, EntryHandlerFailureIsLoggedAnd500) {
  struct Odd {};
  // One path throws a type not derived from std::exception. Both requests must give 500, and the
  // log names the method and path with what() or a fixed phrase.
  Router r(config, log, [](const Request& req) -> Response {
    if (req.path == "/odd") throw Odd();
    throw std::runtime_error("creator failed");
  });
  EXPECT_EQ(r.handle(request("GET", "/x")).status, 500);
  EXPECT_EQ(r.handle(request("GET", "/odd")).status, 500);
  const std::string text = testsupport::readFile(dir.path() + "/log");
  EXPECT_NE(text.find("[error] Request GET /x failed: creator failed"), std::string::npos) << text;
  EXPECT_NE(text.find("[error] Request GET /odd failed with an exception of unknown type"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace Wt::http
