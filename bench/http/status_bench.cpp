// One /api/status round trip over loopback: connect, request through the guard, State answer.

#include <benchmark/benchmark.h>

#include <thread>

#include "base/socket.hpp"
#include "http/api.hpp"
#include "http/client.hpp"
#include "http/guard.hpp"
#include "http/mux.hpp"
#include "http/server.hpp"

namespace morvane::http {
namespace {

// Times one client request per iteration, each with its own call to request, against a server
// thread started before the timed loop and stopped after it.
void BM_StatusRoundTrip(benchmark::State& st) {
  Engine engine("/tmp/unused");
  Mux mux;
  mux.handle("/api/status", hStatus(engine));
  Server server(guard(8765, mux.handler()));
  Fd listener = *listenTcp("127.0.0.1", 0);
  const std::string addr = "127.0.0.1:" + std::to_string(localPort(listener.get()));
  std::thread serving([&, l = std::move(listener)]() mutable { (void)server.serve(std::move(l)); });
  for (auto _ : st) {
    auto r = request("GET", addr, "/api/status", "", std::chrono::seconds(2));
    if (!r || r->status != 200) st.SkipWithError("status request failed");
  }
  // A thread still joinable when destroyed ends the program, and this one uses server by
  // reference, so serve is told to finish before the join.
  server.shutdown(std::chrono::seconds(3));
  serving.join();
}
BENCHMARK(BM_StatusRoundTrip)->UseRealTime();

}  // namespace
}  // namespace morvane::http
