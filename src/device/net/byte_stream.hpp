#pragma once
// A connected byte stream to a device service, and the seam through which tests and the
// simulated device reach sockets. Reads wait until data arrives or the stream is shut down;
// writes are bounded by a deadline.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace morvane::net {

using Millis = std::chrono::milliseconds;

// How long one write may wait for the peer to take its bytes.
inline constexpr Millis kWriteLimit{10000};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to `n` bytes; 0 only at the end of the stream (or after shutdown()).
  virtual Result<size_t> readSome(char* dst, size_t n) = 0;
  // All of `bytes`, in order, within the write limit.
  virtual Status writeAll(std::string_view bytes) = 0;
  // Ends both directions and wakes a blocked reader; safe from any task, idempotent.
  virtual void shutdown() = 0;
};

// Exactly `n` bytes appended to `out`, or an error (the end of the stream included). Memory grows
// with the bytes that actually arrive, not with what a peer's length field announces.
Status readExact(ByteStream& s, size_t n, std::string& out);

// A ByteStream over bytes already in memory (a reassembled message, fuzz and benchmark input).
// Writes fail; the caller keeps the bytes alive.
class BufferStream : public ByteStream {
 public:
  explicit BufferStream(std::string_view bytes) : rest_(bytes) {}
  Result<size_t> readSome(char* dst, size_t n) override;
  Status writeAll(std::string_view) override { return fail("write: read-only buffer"); }
  void shutdown() override { rest_ = {}; }

 private:
  std::string_view rest_;
};

// A ByteStream over a connected socket, which it owns.
class SocketStream : public ByteStream {
 public:
  explicit SocketStream(Fd fd, std::string peer, Millis writeLimit = kWriteLimit);

  Result<size_t> readSome(char* dst, size_t n) override;
  Status writeAll(std::string_view bytes) override;
  void shutdown() override;

  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  std::string peer_;
  Millis writeLimit_;
};

}  // namespace morvane::net
