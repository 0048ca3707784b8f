#pragma once
// The USB side of a simulated iPhone, ready for the simulator's process to compose: a USB
// multiplexer listening on a UNIX path or a loopback TCP port, each device's lockdown (with TLS
// and consistent pair records) and AMFI service, and the device table that tests and the control
// API change. Other services plug in through services().add(name, factory).

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/waker.hpp"
#include "devsim/usb/device_table.hpp"
#include "devsim/usb/services.hpp"

namespace morvane::devsim {

class UsbSim {
 public:
  explicit UsbSim(ServerTimings timings = {});
  ~UsbSim();
  UsbSim(const UsbSim&) = delete;
  UsbSim& operator=(const UsbSim&) = delete;

  DeviceTable& devices() { return table_; }
  ServiceRegistry& services() { return services_; }

  // Listens on "UNIX:/path" or "<loopback IPv4 or localhost>:<port>" (port 0 picks one) and
  // returns the address to put in USBMUXD_SOCKET_ADDRESS. Ignores SIGPIPE for the process: TLS
  // writes to a host that has gone would otherwise kill it.
  Result<std::string> start(const std::string& listenAddress);
  // Closes the listener, ends every connection (hung ones included) and waits for them.
  void stop();

 private:
  void acceptLoop();
  void reapFinished();

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };

  ServerTimings timings_;
  DeviceTable table_;
  ServiceRegistry services_;
  Fd listener_;
  std::string unixPath_;
  Waker stop_;
  std::thread acceptor_;
  std::mutex mu_;
  std::list<Worker> workers_;
};

}  // namespace morvane::devsim
