// morvane-devsim: a simulated iPhone for trying and testing Morvane without a device. For now it
// serves the instruments hub on a loopback port and prints one ready line:
//   devsim listo: hub 127.0.0.1:<port>
// It runs until SIGINT or SIGTERM.

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>

#include "base/flags.hpp"
#include "base/stop_signals.hpp"
#include "device/net/tcp.hpp"
#include "devsim/hub.hpp"

int main(int argc, char** argv) {
  using namespace morvane;
  std::string host;
  int64_t port = 0;
  FlagSet flags("morvane-devsim");
  flags.stringFlag(&host, "host", "127.0.0.1", "loopback address the simulated device listens on");
  flags.intFlag(&port, "hub-port", 0, "port of the instruments hub (0: any free port)");
  parseFlagsOrExit(flags, std::vector<std::string>(argv + 1, argv + argc));
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "morvane-devsim: hub-port %lld out of range\n", static_cast<long long>(port));
    return 2;
  }

  std::stop_source stop;
  stopOnSignals(stop);
  auto hub =
      devsim::Hub::start(std::make_shared<devsim::Device>(), {.host = host, .port = static_cast<uint16_t>(port)});
  if (!hub) {
    std::fprintf(stderr, "morvane-devsim: %s\n", hub.error().text().c_str());
    return 1;
  }
  std::printf("devsim listo: hub %s\n", net::hostPort((*hub)->host(), (*hub)->port()).c_str());
  std::fflush(stdout);

  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop.get_token(), [] { return false; });
  (*hub)->stop();
  return 0;
}
