// What a new session costs: the application built and its page rendered, alone and through
// the session layer (id, registry, response); creation with a million live sessions; an
// expiry pass; and the resident memory that a live session holds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "CWebApp.h"
#include "render/WebRenderer.h"
#include "session/SessionManager.h"

namespace {

using Clock = std::chrono::steady_clock;

Wt::http::Request entryRequest() {
  Wt::http::Request request;
  request.method = "GET";
  request.path = request.target = "/";
  request.clientAddress = "127.0.0.1";
  return request;
}

// What a desktop browser sends with its first request for a page: about 600 bytes.
Wt::http::HeaderList browserHeaders() {
  return {
      {"Host", "127.0.0.1:8080"},
      {"Connection", "keep-alive"},
      {"sec-ch-ua", "\"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"8\""},
      {"sec-ch-ua-mobile", "?0"},
      {"sec-ch-ua-platform", "\"Linux\""},
      {"Upgrade-Insecure-Requests", "1"},
      {"User-Agent",
       "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Safari/537.36"},
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
       "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-User", "?1"},
      {"Sec-Fetch-Dest", "document"},
      {"Accept-Encoding", "gzip, deflate, br"},
      {"Accept-Language", "en-US,en;q=0.9,de;q=0.8"},
  };
}

// A client that sends 7 kB of headers, the ones a session might keep among them.
Wt::http::HeaderList largeHeaders() {
  Wt::http::HeaderList headers = browserHeaders();
  for (auto& [name, value] : headers)
    if (name == "User-Agent" || name == "Accept-Language") value += std::string(1500, 'x');
  for (int i = 0; i < 4; ++i)
    headers.emplace_back("X-Filler-" + std::to_string(i), std::string(900, 'f'));
  headers.emplace_back("Referer", "https://example.org/" + std::string(1000, 'r'));
  return headers;
}

Wt::config::ServerConfig benchConfig(int maxSessions) {
  Wt::config::ServerConfig config;
  config.settings.maxSessions = maxSessions;
  return config;
}

std::unique_ptr<Wt::session::SessionManager> newManager(const Wt::config::ServerConfig& config,
                                                        Wt::log::Logger& log) {
  log.configure("-*");
  return std::make_unique<Wt::session::SessionManager>(
      config, log, std::vector<Wt::session::EntryPoint>{{"/", createWebApp}});
}

long residentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

void BM_BuildAndRenderPage(benchmark::State& state) {
  const Wt::WEnvironment env;
  const Wt::WebRenderer::PageOptions options;
  for (auto _ : state) {
    std::unique_ptr<Wt::WApplication> app(createWebApp(env));
    benchmark::DoNotOptimize(Wt::WebRenderer::renderPage(*app, options));
  }
}
BENCHMARK(BM_BuildAndRenderPage);

// New sessions in one registry shared by the threads, which the first fills with the given
// number of live sessions before the timed loop starts: it must not slow down with its size.
std::unique_ptr<Wt::session::SessionManager> shared;
Wt::log::Logger sharedLog;
const auto sharedConfig = benchConfig(4000000);

void BM_NewSession(benchmark::State& state) {
  const Wt::http::Request request = entryRequest();
  if (state.thread_index() == 0) {
    shared = newManager(sharedConfig, sharedLog);
    for (long i = 0; i < state.range(0); ++i) shared->handle(request);
  }
  for (auto _ : state) benchmark::DoNotOptimize(shared->handle(request));
  if (state.thread_index() == 0) {
    state.counters["live"] = static_cast<double>(shared->sessionCount());
    shared.reset();
  }
  state.counters["sessions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NewSession)
    ->Arg(0)
    ->Arg(1000000)
    ->ThreadRange(1, 8)
    ->Iterations(50000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// An expiry pass over a million live sessions: when none is due it must cost next to
// nothing; when all are due, its cost is ending them.
void BM_ExpiryPass(benchmark::State& state) {
  const bool allDue = state.range(0) != 0;
  const auto config = benchConfig(2000000);
  Wt::log::Logger log;
  auto sessions = newManager(config, log);
  const Wt::http::Request request = entryRequest();
  std::size_t ended = 0;
  for (auto _ : state) {
    state.PauseTiming();
    while (sessions->sessionCount() < 1000000)
      for (int i = 0; i < 10000; ++i) sessions->handle(request);
    const std::size_t before = sessions->sessionCount();
    const Clock::time_point when =
        Clock::now() + (allDue ? std::chrono::hours(1) : std::chrono::seconds(0));
    state.ResumeTiming();
    sessions->expireIdle(when);
    state.PauseTiming();
    ended += before - sessions->sessionCount();
    state.ResumeTiming();
  }
  state.counters["ended/pass"] =
      static_cast<double>(ended) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExpiryPass)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// Resident memory per live session, for 100,000 sessions, and what is left once they ended.
void BM_MemoryPerSession(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  constexpr int kSessions = 100000;
  Wt::http::Request request = entryRequest();
  request.headers = large ? largeHeaders() : browserHeaders();
  std::size_t headerBytes = 0;
  for (const auto& [name, value] : request.headers) headerBytes += name.size() + value.size() + 4;
  double perSession = 0, leftMiB = 0;
  for (auto _ : state) {
    const auto config = benchConfig(kSessions);
    Wt::log::Logger log;
    auto sessions = newManager(config, log);
    malloc_trim(0);
    const long idle = residentBytes();
    for (int i = 0; i < kSessions; ++i) benchmark::DoNotOptimize(sessions->handle(request));
    const long full = residentBytes();
    sessions->endAll();
    const long after = residentBytes();
    perSession = static_cast<double>(full - idle) / kSessions;
    leftMiB = static_cast<double>(after - idle) / (1024.0 * 1024.0);
  }
  state.counters["header_bytes"] = static_cast<double>(headerBytes);
  state.counters["bytes/session"] = perSession;
  state.counters["MiB_left_after_end"] = leftMiB;
}
BENCHMARK(BM_MemoryPerSession)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
