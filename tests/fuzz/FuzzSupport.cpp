/*
 * Helpers for the fuzz targets: a failed property is reported and aborts, fuzzer bytes become text
 * and fields, and parsed settings are checked against fixed bounds. Site lays out a document root
 * under dir_ with plain files, dotfiles, a FIFO and symlinks, some pointing outside it, and
 * records the canonical root that holdsInside compares an opened file's real path against.
 */
#include "FuzzSupport.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "config/Values.h"

namespace fuzzsupport {

namespace fs = std::filesystem;

// abort is what a fuzzer reports as a crash; the property is named on standard error first.
void require(bool holds, const std::string& property) {
  if (holds) return;
  std::fprintf(stderr, "PROPERTY FAILED: %s\n", property.c_str());
  std::abort();
}

std::string text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Every separator ends a field, so "a,,b" gives "a", "", "b" and an empty text gives one empty
  // field.
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

bool isOneLine(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

void checkSettings(const Wt::config::AppSettings& s) {
  require(s.sessionTimeout >= 1, "session timeout at least 1 s");
  require(s.unconfirmedTimeout >= 1, "unconfirmed session timeout at least 1 s");
  require(s.maxSessions >= 1, "at least one live session");
  // The limit must be whole KiB and no larger than the largest multiple of 1024 within INT_MAX.
  require(s.maxRequestSize % 1024 == 0 && s.maxRequestSize <= std::size_t(INT_MAX / 1024) * 1024,
          "request size limit in whole KiB within an int");
  require(s.sessionIdLength >= 16 && s.sessionIdLength <= 1024, "session id length 16 to 1024");
  require(s.logFile == Wt::config::trim(s.logFile), "the log file name is trimmed");
  require(s.logConfig == Wt::config::trim(s.logConfig), "the log levels are trimmed");
}

Site::Site() {
  const std::string page(2000, 'p');  // large enough to be compressed
  dir_.write("site/index.html", "<p>" + page + "</p>");
  dir_.write("site/js/test.js", "var wg = {};\n" + page);
  dir_.write("site/css/site.css", page);
  dir_.write("site/sub/file.txt", "text");
  dir_.write("site/a b.txt", "space");
  dir_.write("site/%41.txt", "percent");
  dir_.write("site/.hidden", kDotfile);
  dir_.write("site/.git/config", kDotfile);
  dir_.write("site2/secret.txt", std::string(kSecret) + " sibling");
  dir_.write("secret.txt", std::string(kSecret) + " above");
  const std::string top = dir_.path();
  // Unlike inner.txt below, each of these links points outside site.
  fs::create_symlink("../site2/secret.txt", top + "/site/sibling.txt");
  fs::create_symlink("../../site2/secret.txt", top + "/site/js/sibling.js");
  fs::create_symlink("../secret.txt", top + "/site/up.txt");
  fs::create_symlink("../site2", top + "/site/out");
  fs::create_symlink(top + "/secret.txt", top + "/site/absolute.txt");
  fs::create_symlink("sub/file.txt", top + "/site/inner.txt");  // inside: may be served
  // Opening a FIFO for reading waits for a writer: a server that did would hang here.
  if (mkfifo((top + "/site/js/pipe.js").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  // Canonical, so the prefix test in holdsInside compares resolved paths.
  root_ = fs::canonical(top + "/site").string();
}

bool Site::holdsInside(const Wt::http::OpenFile& file) const {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(file.fd());
  // The descriptor's link names the opened file's resolved path; readlink writes no terminating
  // zero, so n gives its length.
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  // The trailing slash keeps a sibling such as site2 from matching the root site.
  return std::string(target, static_cast<std::size_t>(n)).rfind(root_ + "/", 0) == 0;
}

}  // namespace fuzzsupport
