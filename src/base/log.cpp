#include "base/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/number.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace morvane::log {
namespace {

std::atomic<int> gLevel{static_cast<int>(Level::Info)};
std::mutex gSinkMu;
Sink gSink;

// The last records of every level, oldest overwritten first. A slot keeps its buffer, so once
// the ring has gone round a record is copied without allocating.
struct RecentRing {
  std::mutex mu;
  std::array<std::string, kRecentLines> lines;
  size_t next = 0;
  size_t count = 0;

  void keep(std::string_view line) {
    std::lock_guard lock(mu);
    lines[next].assign(line);
    next = (next + 1) % lines.size();
    count = std::min(count + 1, lines.size());
  }
};
// Never destroyed: tasks still running while the process exits may log until the very end.
RecentRing& recent() {
  static auto* const ring = new RecentRing;
  return *ring;
}

const char* levelName(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  if (!validUTF8(s)) return true;
  for (unsigned char c : s) {
    if (c == ' ' || c == '"' || c == '=' || c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

void appendValue(std::string& out, std::string_view v) {
  if (needsQuoting(v)) {
    appendQuoted(out, v);
  } else {
    out += v;
  }
}

std::string localTimeNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  const long off = tm.tm_gmtoff;
  if (off == 0) return fmt::format("{}.{:03}Z", date, millis);
  const long a = off < 0 ? -off : off;
  return fmt::format("{}.{:03}{}{:02}:{:02}", date, millis, off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

}  // namespace

Attr::Attr(std::string_view k, double v) : key(k), value(formatLogNumber(v)) {}

void setLevel(Level level) {
  gLevel.store(static_cast<int>(level));
}

bool enabled(Level level) {
  return static_cast<int>(level) >= gLevel.load();
}

void setSink(Sink sink) {
  std::lock_guard lock(gSinkMu);
  gSink = std::move(sink);
}

std::string formatRecord(std::string_view time, Level level, std::string_view msg, Attrs attrs) {
  std::string line;
  line.reserve(96);
  line += "time=";
  line += time;
  line += " level=";
  line += levelName(level);
  line += " msg=";
  appendValue(line, msg);
  for (const Attr& a : attrs) {
    line += ' ';
    appendValue(line, a.key);
    line += '=';
    appendValue(line, a.value);
  }
  return line;
}

std::vector<std::string> recentLines() {
  RecentRing& ring = recent();
  std::lock_guard lock(ring.mu);
  std::vector<std::string> out;
  out.reserve(ring.count);
  const size_t first = (ring.next + ring.lines.size() - ring.count) % ring.lines.size();
  for (size_t i = 0; i < ring.count; ++i) out.push_back(ring.lines[(first + i) % ring.lines.size()]);
  return out;
}

void write(Level level, std::string_view msg, Attrs attrs) {
  // Hidden records are kept too: where a connection failed is told at debug level.
  std::string line = formatRecord(localTimeNow(), level, msg, attrs);
  recent().keep(line);
  if (!enabled(level)) return;
  line += '\n';
  std::lock_guard lock(gSinkMu);
  if (gSink) {
    gSink(line);
    return;
  }
  // One write per record; a short write to a pipe of this size does not happen in practice.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace morvane::log
