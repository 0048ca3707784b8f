#pragma once
// The trace a user can attach to a report: in one directory, `tunnel-<time>.pcapng` with every
// packet of every userspace tunnel of this run, and `dtx-<time>.log` with a line per DTX
// message. Packets arrive on the stack's loop, which must not wait on the disk: they go to a
// bounded queue that a writer task of this object drains (past the bound they are dropped and
// the log says so once). DTX lines are few and are written at once by whoever sends or reads.
// Without `full`, coordinates are rounded in both files.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "device/trace/capped_file.hpp"
#include "device/trace/dtx_line.hpp"
#include "device/trace/location_redaction.hpp"
#include "device/trace/tap.hpp"

namespace morvane::trace {

inline constexpr size_t kPacketQueueBytes = 16 * 1024 * 1024;

class TraceFiles final : public Sink {
 public:
  // Creates `dir` when missing (0700) and both files in it; fails when either cannot be made.
  static Result<std::unique_ptr<TraceFiles>> open(const std::string& dir, Precision precision,
                                                  uint64_t fileCap = kTraceFileCap);
  // Writes what is queued, then stops the writer.
  ~TraceFiles() override;

  void packet(Direction dir, std::string_view ipv6) override;
  void dtx(Direction dir, const dtx::Header& header, const dtx::Message* whole) override;

  // Waits until every packet queued so far is in the file.
  void drain();

  const std::string& packetPath() const { return packetPath_; }
  const std::string& dtxPath() const { return dtxPath_; }

 private:
  struct Queued {
    Clock::time_point at;
    Direction dir;
    std::string bytes;
  };
  TraceFiles(CappedFile packets, CappedFile lines, Precision precision, std::string packetPath, std::string dtxPath);
  void writeLoop();

  const Precision precision_;
  const std::string packetPath_, dtxPath_;
  CappedFile packets_;         // the writer task's
  LocationRedactor redactor_;  // the writer task's

  std::mutex linesMu_;
  CappedFile lines_;

  std::mutex mu_;
  std::condition_variable wake_, drained_;
  std::vector<Queued> queue_;
  size_t queuedBytes_ = 0;
  bool writing_ = false;  // the writer holds a batch taken from the queue
  bool dropped_ = false;  // packets were lost to a full queue since the writer last looked
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace morvane::trace
