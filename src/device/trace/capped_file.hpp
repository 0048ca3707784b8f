#pragma once
// A trace file written only in whole records: each append is one write(2) with no buffer of ours
// in between, so a killed process leaves a file that ends on a record's boundary. Past the size
// cap the file takes nothing more, and says so once in the log. Not thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace morvane::trace {

inline constexpr uint64_t kTraceFileCap = 512ull * 1024 * 1024;

class CappedFile {
 public:
  // Creates `path` (0600: a trace is private), failing when it already exists.
  static Result<CappedFile> create(const std::string& path, uint64_t cap = kTraceFileCap);

  // Whole or not at all; a failed write is logged once and ends the file as the cap does.
  void append(std::string_view record);
  bool closed() const { return closed_; }
  // Bytes the file still takes before its cap.
  uint64_t room() const { return closed_ ? 0 : cap_ - written_; }

 private:
  CappedFile(Fd fd, std::string path, uint64_t cap) : fd_(std::move(fd)), path_(std::move(path)), cap_(cap) {}

  Fd fd_;
  std::string path_;
  uint64_t cap_;
  uint64_t written_ = 0;
  bool closed_ = false;
};

}  // namespace morvane::trace
