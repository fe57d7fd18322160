// What a new session costs: the application built and its page rendered, alone and through
// the session layer (id, registry, response).
#include <benchmark/benchmark.h>

#include <memory>

#include "CWebApp.h"
#include "render/WebRenderer.h"
#include "session/SessionManager.h"

namespace {

void BM_BuildAndRenderPage(benchmark::State& state) {
  const Wt::WEnvironment env;
  const Wt::WebRenderer::PageOptions options;
  for (auto _ : state) {
    std::unique_ptr<Wt::WApplication> app(createWebApp(env));
    benchmark::DoNotOptimize(Wt::WebRenderer::renderPage(*app, options));
  }
}
BENCHMARK(BM_BuildAndRenderPage);

void BM_NewSession(benchmark::State& state) {
  Wt::config::ServerConfig config;
  Wt::log::Logger log;
  log.configure("-*");
  Wt::session::SessionManager sessions(config, log, {{"/", createWebApp}});
  Wt::http::Request request;
  request.method = "GET";
  request.path = request.target = "/";
  for (auto _ : state) {
    benchmark::DoNotOptimize(sessions.handle(request));
    if (sessions.sessionCount() >= 10000) {
      state.PauseTiming();
      sessions.endAll();
      state.ResumeTiming();
    }
  }
  state.counters["sessions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NewSession)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
