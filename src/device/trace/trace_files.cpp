#include "device/trace/trace_files.hpp"

#include <unistd.h>

#include <ctime>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "device/trace/pcapng.hpp"

namespace morvane::trace {
namespace {

constexpr int kSameSecondRuns = 100;

std::string fileTime(Clock::time_point at) {
  const std::time_t t = Clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

uint64_t micros(Clock::time_point at) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count());
}

}  // namespace

Result<std::unique_ptr<TraceFiles>> TraceFiles::open(const std::string& dir, Precision precision, uint64_t fileCap) {
  if (auto made = makeDirs(dir, 0700); !made) return fail(made.error());
  // A run started within the same second as the last one gets a number after its time.
  const std::string time = fileTime(Clock::now());
  std::string packetPath, dtxPath;
  for (int n = 1; n <= kSameSecondRuns; ++n) {
    const std::string stamp = n == 1 ? time : fmt::format("{}-{}", time, n);
    packetPath = joinPath(dir, "tunnel-" + stamp + ".pcapng");
    dtxPath = joinPath(dir, "dtx-" + stamp + ".log");
    if (::access(packetPath.c_str(), F_OK) != 0 && ::access(dtxPath.c_str(), F_OK) != 0) break;
  }
  auto packets = CappedFile::create(packetPath, fileCap);
  if (!packets) return fail(packets.error());
  auto lines = CappedFile::create(dtxPath, fileCap);
  if (!lines) return fail(lines.error());
  packets->append(pcapngPreamble());
  if (packets->closed()) return fail(fmt::format("write {}: failed", packetPath));
  return std::unique_ptr<TraceFiles>(
      new TraceFiles(std::move(*packets), std::move(*lines), precision, packetPath, dtxPath));
}

TraceFiles::TraceFiles(CappedFile packets, CappedFile lines, Precision precision, std::string packetPath,
                       std::string dtxPath)
    : precision_(precision),
      packetPath_(std::move(packetPath)),
      dtxPath_(std::move(dtxPath)),
      packets_(std::move(packets)),
      lines_(std::move(lines)),
      writer_([this] { writeLoop(); }) {}

TraceFiles::~TraceFiles() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void TraceFiles::packet(Direction dir, std::string_view ipv6) {
  {
    std::lock_guard lock(mu_);
    if (queuedBytes_ + ipv6.size() > kPacketQueueBytes) {
      dropped_ = true;
      return;
    }
    queuedBytes_ += ipv6.size();
    queue_.push_back({Clock::now(), dir, std::string(ipv6)});
  }
  wake_.notify_one();
}

void TraceFiles::dtx(Direction dir, const dtx::Header& header, const dtx::Message* whole) {
  const std::string line = dtxLine(Clock::now(), dir, header, whole, precision_);
  std::lock_guard lock(linesMu_);
  lines_.append(line);
}

void TraceFiles::drain() {
  std::unique_lock lock(mu_);
  drained_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

void TraceFiles::writeLoop() {
  std::vector<Queued> batch;
  std::string blocks;
  bool toldDrops = false;
  for (;;) {
    bool dropped = false;
    {
      std::unique_lock lock(mu_);
      writing_ = false;
      drained_.notify_all();
      wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;
      batch.swap(queue_);
      queuedBytes_ = 0;
      writing_ = true;
      dropped = std::exchange(dropped_, false);
    }
    if (dropped && !std::exchange(toldDrops, true))
      log::warn("la traza no dio abasto y perdió paquetes", {{"file", packetPath_}});
    // One write per batch, of whole blocks; the block that would pass the cap goes alone, so
    // that the file takes everything before it.
    blocks.clear();
    for (auto& p : batch) {
      if (precision_ == Precision::rounded && p.dir == Direction::toDevice) redactor_.redact(p.bytes);
      const std::string block = enhancedPacketBlock(p.bytes, micros(p.at), p.dir);
      if (blocks.size() + block.size() > packets_.room()) {
        packets_.append(blocks);
        packets_.append(block);
        blocks.clear();
      } else {
        blocks += block;
      }
    }
    batch.clear();
    packets_.append(blocks);
  }
}

}  // namespace morvane::trace
