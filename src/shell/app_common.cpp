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

constexpr auto kQuitDelay = std::chrono::milliseconds(500);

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

void quitSoon() {
  std::thread([] {
    std::this_thread::sleep_for(kQuitDelay);
    ::kill(::getpid(), SIGTERM);
  }).detach();
}

void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace morvane
