#pragma once
// A fresh directory for one test, removed with everything in it afterwards.

#include <sys/types.h>

#include <string>

namespace morvane {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  static mode_t umask();

 private:
  std::string path_;
};

}  // namespace morvane
