#pragma once
// Whole-process tests of the application: a temporary state directory, a free port, and a fake
// browser opener first on PATH that records every URL it is asked to open.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "testkit/child.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane {

// The first connection: start-up, then possibly a supervisor pass on a loaded machine.
inline constexpr std::chrono::milliseconds kConnectLimit = std::chrono::seconds(25);

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirs(tmp.path() + "/bin").value();
    const std::string opener = "#!/bin/sh\necho \"$@\" >> '" + tmp.path() + "/opened'\n";
    for (const char* name : {"xdg-open", "open"}) {
      const std::string p = tmp.path() + "/bin/" + name;
      writeFileAtomic(p, opener, 0755).value();
    }
    port = freePort();
  }

  std::vector<std::string> env(const std::string& stateDir = "") const {
    return {"PATH=" + tmp.path() + "/bin:" + std::getenv("PATH"),
            "MORVANE_STATE_DIR=" + (stateDir.empty() ? tmp.path() + "/state" : stateDir), "HOME=" + tmp.path()};
  }

  std::unique_ptr<Child> start(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    args.insert(args.begin(), "morvane");
    return std::make_unique<Child>(std::move(args), environment.empty() ? env() : std::move(environment));
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

  // The URLs the fake opener was given, waiting up to `limit` for at least `count`.
  std::vector<std::string> opened(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::vector<std::string> urls;
      if (auto text = readFile(tmp.path() + "/opened")) {
        for (size_t at = 0, nl; (nl = text->find('\n', at)) != std::string::npos; at = nl + 1) {
          urls.push_back(text->substr(at, nl - at));
        }
      }
      if (urls.size() >= count || std::chrono::steady_clock::now() >= deadline) return urls;
      // The opener is a separate program with nothing to wait on but its file.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  TempDir tmp;
  int port = 0;
};

}  // namespace morvane
