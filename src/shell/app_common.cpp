#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "shell/app.hpp"

namespace morvane {
namespace {

constexpr auto kSoonDelay = std::chrono::milliseconds(500);

std::mutex gReopenMu;
std::function<void()> gReopen;

}  // namespace

void onAppReopen(std::function<void()> callback) {
  std::lock_guard lock(gReopenMu);
  gReopen = std::move(callback);
}

void onReopenRequest() {
  std::function<void()> cb;
  {
    std::lock_guard lock(gReopenMu);
    cb = gReopen;
  }
  if (cb) std::thread(std::move(cb)).detach();
}

void onQuitRequest() {
  ::kill(::getpid(), SIGTERM);
}

void soon(std::function<void()> action) {
  std::thread([action = std::move(action)] {
    std::this_thread::sleep_for(kSoonDelay);
    action();
  }).detach();
}

void quitSoon() {
  soon([] { ::kill(::getpid(), SIGTERM); });
}

void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace morvane
