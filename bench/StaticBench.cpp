// What the router spends on a static file and on compressing the page, without sockets.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "CWebApp.h"
#include "http/Compression.h"
#include "http/Router.h"
#include "session/SessionManager.h"

namespace {

namespace fs = std::filesystem;

// A document root with the client script and a 27 kB script made of it.
class Site {
 public:
  Site() {
    root_ = fs::temp_directory_path() / ("wt-static-bench-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "js");
    fs::copy_file(fs::path(WT_SOURCE_DIR) / "docroot/js/test.js", root_ / "js/test.js",
                  fs::copy_options::overwrite_existing);
    std::ifstream in(root_ / "js/test.js");
    const std::string script((std::istreambuf_iterator<char>(in)), {});
    std::ofstream big(root_ / "js/big.js");
    for (int i = 0; big.tellp() < 27 * 1024; ++i) big << "// part " << i << "\n" << script;
    big.close();
    // Only a file that has not changed for a while is kept in memory.
    std::this_thread::sleep_for(Wt::http::StaticCacheLimits().settle +
                                std::chrono::milliseconds(100));
  }
  ~Site() { fs::remove_all(root_); }
  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

const Site& site() {
  static const Site s;
  return s;
}

Wt::http::Request get(const std::string& path, bool gzip) {
  Wt::http::Request r;
  r.method = "GET";
  r.target = r.path = path;
  r.headers = {{"Host", "127.0.0.1"}, {"User-Agent", "bench"}, {"Accept", "*/*"}};
  if (gzip) r.headers.emplace_back("Accept-Encoding", "gzip, deflate, br");
  return r;
}

void staticFile(benchmark::State& state, const char* path, bool gzip) {
  Wt::config::ServerConfig config;
  config.options.docRoot = site().root();
  Wt::log::Logger log;
  log.configure("-*");
  const Wt::http::Router router(config, log, {});
  const Wt::http::Request request = get(path, gzip);
  for (auto _ : state) benchmark::DoNotOptimize(router.handle(request));
}
BENCHMARK_CAPTURE(staticFile, script, "/js/test.js", false)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_CAPTURE(staticFile, scriptGzip, "/js/test.js", true)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_CAPTURE(staticFile, bigScript, "/js/big.js", false)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_CAPTURE(staticFile, bigScriptGzip, "/js/big.js", true)->ThreadRange(1, 4)->UseRealTime();

// The checks every static request makes before any byte is served.
void BM_ResolveAndStat(benchmark::State& state) {
  const std::string path = site().root() + "/js/test.js";
  char buffer[PATH_MAX];
  struct stat st {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(::realpath(path.c_str(), buffer));
    benchmark::DoNotOptimize(::stat(buffer, &st));
  }
}
BENCHMARK(BM_ResolveAndStat);

// A new session's page, as the server compresses it for a client that accepts gzip.
void BM_GzipPage(benchmark::State& state) {
  Wt::config::ServerConfig config;
  Wt::log::Logger log;
  log.configure("-*");
  Wt::session::SessionManager sessions(config, log, {{"/", createWebApp}});
  const std::string page = sessions.handle(get("/", false)).body;
  const int level = static_cast<int>(state.range(0));
  std::size_t size = 0;
  for (auto _ : state) size = Wt::http::gzip(page, level).size();
  state.SetLabel(std::to_string(page.size()) + " B to " + std::to_string(size) + " B");
}
BENCHMARK(BM_GzipPage)->Arg(1)->Arg(4)->Arg(6)->Arg(9)->Arg(12);

}  // namespace
