#pragma once
// A whole program under test: started with its own environment, its standard error collected
// line by line, waited on with limits, never left running after the test. It leads a process
// group of its own, which holds whatever it starts in turn: the end of a test kills the whole
// group, and gives up on its streams (a failure, not a wait for ever) when something still holds
// them open after that.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvane {

// How long a test waits for a program to end when the time it takes is not what the test checks:
// a loaded test machine can hold a process back for seconds. Promptness is checked on its own.
inline constexpr std::chrono::seconds kExitLimit{15};
// How long the end of a test waits for the killed group's streams to close.
inline constexpr std::chrono::seconds kStreamsLimit{5};

class Child {
 public:
  // argv[0] is looked up in MORVANE_BIN_DIR when it has no '/'. `env` entries "K=V" are added to
  // (or replace in) the test's own environment; MORVANE_DEVSIM_CACHE, unless given, names a folder
  // beside the test programs, shared by the run. Standard output joins the collected lines too
  // when `withStdout` is set; otherwise it goes to the file `stdoutFile` when one is named.
  Child(std::vector<std::string> argv, std::vector<std::string> env = {}, bool withStdout = false,
        const std::string& stdoutFile = "");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig);
  // Sends `sig` to the program and everything it started that is still in its group.
  void signalGroup(int sig);
  // The exit status, or -1 for a death by signal; none if it is still running at the limit.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // True once the collected streams have ended (every holder of them closed them), waiting up to
  // `limit`: after the exit, the last lines may still be on their way.
  bool waitForEnd(std::chrono::milliseconds limit);
  // True once a collected line contains `text`, waiting up to `limit`.
  bool waitForLine(const std::string& text, std::chrono::milliseconds limit);
  // The first collected line that contains `text`, or "".
  std::string lineWith(const std::string& text) const;
  std::vector<std::string> lines() const;
  std::string output() const;

 private:
  void readLoop(int fd, int giveUp);

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  int giveUp_[2] = {-1, -1};  // written when the streams are abandoned
  std::string name_;
  std::thread reader_;
  std::thread waiter_;
};

std::string binPath(const std::string& name);
// Where the simulated iPhones that children start keep their identities, unless told otherwise.
std::string devsimCacheDir();
// A loopback port that nothing listens on right now.
int freePort();

}  // namespace morvane
