#pragma once
// The far end of a DTX stream, played by a test: it reads exactly what the code under test wrote
// and answers with hand-picked bytes. Reads wait at most a limit, so a missing message fails the
// test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/fd.hpp"
#include "device/dtx/frame_reader.hpp"
#include "device/net/byte_stream.hpp"

namespace morvane::testing {

using namespace std::chrono_literals;

// A u32 as it goes on the wire.
inline std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

class ScriptedPeer {
 public:
  explicit ScriptedPeer(Fd fd) : fd_(std::move(fd)) {}

  // A connected socket pair: the stream for the code under test, and its scripted peer.
  static std::pair<std::unique_ptr<net::ByteStream>, ScriptedPeer> pair();

  // One whole frame as raw bytes (header and message-length bytes); empty when nothing came.
  std::string nextRaw(std::chrono::milliseconds limit = 5s);
  // The same, decoded.
  Result<dtx::Frame> next(std::chrono::milliseconds limit = 5s);
  // True when nothing arrives within `limit`.
  bool quietFor(std::chrono::milliseconds limit);
  void send(const std::string& bytes);
  void close() { fd_.reset(); }

 private:
  bool readable(std::chrono::milliseconds limit);
  Fd fd_;
};

// A loopback listener whose connections become scripted peers.
class ScriptedListener {
 public:
  ScriptedListener();
  uint16_t port() const { return port_; }
  // The next connection, or a peer without a socket when none came within the limit.
  ScriptedPeer accept(std::chrono::milliseconds limit = 5s);

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

}  // namespace morvane::testing
