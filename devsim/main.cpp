// morvane-devsim: a simulated iPhone for trying and testing Morvane without a device. It serves a
// USB multiplexer (for USBMUXD_SOCKET_ADDRESS), each device's lockdown, AMFI, its tunnel (IPv6
// packets to devsim's own stack, or with -direct a loopback address), service discovery and
// instruments hub, and a control API; then prints one ready line:
//   devsim listo: usbmux <address> control http://127.0.0.1:<port>/
// It runs until SIGINT or SIGTERM, and is gone within kStopLimit of one whatever it is doing.
// MORVANE_DEVSIM_DEVICE, when set, holds settings for the first device as the control API takes
// them (e.g. {"trust":"untrusted"}), and MORVANE_DEVSIM_HOLD a FIFO for -hold: a program that
// starts devsim itself (`morvane -sim`) then meets that device, or that slow start, from its very
// first look. Device identities are kept in a cache folder (see identity_cache.hpp).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/flags.hpp"
#include "base/log.hpp"
#include "base/socket.hpp"
#include "base/stop_signals.hpp"
#include "devsim/control_api.hpp"
#include "devsim/simulator.hpp"
#include "devsim/usb/identity_cache.hpp"
#include "http/server.hpp"

namespace {

using namespace morvane;

// Below the stop limit of the program that starts devsim, which kills it after its own.
constexpr auto kStopLimit = std::chrono::milliseconds(2500);

void waitForStop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
}

// A stop that overruns its limit (a start still generating keys, a connection that will not
// close) ends the process: a simulator nobody can end holds a test's pipes open for ever.
void endWithinStopLimit(std::stop_token stop) {
  std::thread([stop] {
    waitForStop(stop);
    std::this_thread::sleep_for(kStopLimit);
    std::fprintf(stderr, "morvane-devsim: the stop overran its limit; ending now\n");
    std::_Exit(1);
  }).detach();
}

// Plays a start that takes as long as a test wants: waits for a byte from the FIFO at `path`,
// deaf to stop requests as key generation is.
void holdStart(const std::string& path) {
  // The stop signals go to the other threads meanwhile: a thread blocked in open() may run its
  // handler only once the open returns (a sanitizer's runtime defers it), which is never here.
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  std::fprintf(stderr, "morvane-devsim: start held until %s is written\n", path.c_str());
  int fd;
  while ((fd = ::open(path.c_str(), O_RDONLY)) < 0 && errno == EINTR) {
  }
  char b;
  while (fd >= 0 && ::read(fd, &b, 1) < 0 && errno == EINTR) {
  }
  if (fd >= 0) ::close(fd);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::string usbmux, udid, name, version, cacheDir, hold;
  int64_t controlPort = 0;
  bool noDevice = false, direct = false, verbose = false;
  FlagSet flags("morvane-devsim");
  flags.stringFlag(&usbmux, "usbmux", "127.0.0.1:0",
                   "where the USB multiplexer listens: UNIX:/path or 127.0.0.1:<port> (0: any free port)");
  flags.intFlag(&controlPort, "control-port", 0, "port of the control API on 127.0.0.1 (0: any free port)");
  flags.boolFlag(&noDevice, "no-device", false, "start without a device (add them through the control API)");
  flags.boolFlag(&direct, "direct", false,
                 "tunnels name a loopback address where the device's services listen, instead of carrying packets");
  flags.stringFlag(&udid, "udid", "00008110-000A1B2C3D4E5F60", "identifier of the first device");
  flags.stringFlag(&name, "name", "iPhone simulado", "name of the first device");
  flags.stringFlag(&version, "ios", "17.4.1", "iOS version of the first device");
  flags.stringFlag(&cacheDir, "cache", devsim::defaultIdentityDir(),
                   "folder that keeps the devices' keys and certificates between runs (empty: none)");
  const char* holdEnv = std::getenv("MORVANE_DEVSIM_HOLD");
  flags.stringFlag(&hold, "hold", holdEnv != nullptr ? holdEnv : "",
                   "a FIFO: the start waits for a byte from it, as a slow machine's would (empty: no wait)");
  flags.boolFlag(&verbose, "v", false, "log in detail, e.g. why a host's TLS handshake was refused");
  parseFlagsOrExit(flags, std::vector<std::string>(argv + 1, argv + argc));
  log::setLevel(verbose ? log::Level::Debug : log::Level::Info);

  // A host that goes away mid-write fails that write; it must not end the simulated device.
  std::signal(SIGPIPE, SIG_IGN);
  std::stop_source stop;
  stopOnSignals(stop);
  endWithinStopLimit(stop.get_token());
  if (!hold.empty()) holdStart(hold);

  devsim::IdentityCache identities(cacheDir);
  devsim::Simulator sim("127.0.0.1", !direct);
  sim.usb().devices().takeMaterialFrom([&identities] { return identities.next(); });
  auto address = sim.start(usbmux);
  if (!address) {
    std::fprintf(stderr, "morvane-devsim: %s\n", address.error().text().c_str());
    return 1;
  }
  if (!noDevice) {
    devsim::SimDeviceConfig first;
    first.udid = udid;
    first.deviceName = name;
    first.productVersion = version;
    if (auto st = sim.addDevice(first); !st) {
      std::fprintf(stderr, "morvane-devsim: %s\n", st.error().text().c_str());
      return 1;
    }
    if (const char* settings = std::getenv("MORVANE_DEVSIM_DEVICE"); settings && *settings) {
      if (auto st = devsim::changeDevice(sim, udid, settings); !st) {
        std::fprintf(stderr, "morvane-devsim: MORVANE_DEVSIM_DEVICE: %s\n", st.error().text().c_str());
        return 2;
      }
    }
  }
  auto listener = listenTcp("127.0.0.1", static_cast<int>(controlPort));
  if (!listener) {
    std::fprintf(stderr, "morvane-devsim: %s\n", listener.error().text().c_str());
    return 1;
  }
  const int port = localPort(listener->get());
  http::Server control(devsim::controlApi(sim));
  std::thread serving([&, l = std::move(*listener)]() mutable { (void)control.serve(std::move(l)); });

  std::printf("devsim listo: usbmux %s control http://127.0.0.1:%d/\n", address->c_str(), port);
  std::fflush(stdout);

  waitForStop(stop.get_token());
  control.shutdown(std::chrono::seconds(1));
  serving.join();
  sim.stop();
  return 0;
}
