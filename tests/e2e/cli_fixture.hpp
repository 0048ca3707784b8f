#pragma once
// The command-line client run as a whole process: its exit status and its two output streams,
// against whatever listens on the test's port.

#include <optional>
#include <string>
#include <vector>

#include "app_fixture.hpp"

namespace morvane {

struct CliRun {
  std::optional<int> status;
  std::string out, err;
};

class CliTest : public AppTest {
 protected:
  // `morvane <args>` with MORVANE_PORT set to the test's port (unless `extraEnv` says otherwise).
  CliRun cli(std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
    std::vector<std::string> environment = env();
    environment.push_back("MORVANE_PORT=" + std::to_string(port));
    environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
    const std::string outFile = tmp.path() + "/cli-" + std::to_string(++runs_) + ".out";
    args.insert(args.begin(), "morvane");
    CliRun run;
    {
      Child c(std::move(args), std::move(environment), false, outFile);
      run.status = c.wait(std::chrono::seconds(60));
      c.waitForEnd(std::chrono::seconds(5));
      run.err = c.output();
    }
    run.out = readFile(outFile).value_or("");
    return run;
  }

 private:
  int runs_ = 0;
};

}  // namespace morvane
