#pragma once
// The writing side of a DTX connection, shared by its channels: whole messages leave in one
// write under one lock, so bytes of two messages never interleave.

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/error.hpp"
#include "device/dtx/wire.hpp"
#include "device/net/byte_stream.hpp"

namespace morvane::dtx {

class Transport {
 public:
  explicit Transport(std::unique_ptr<net::ByteStream> stream) : stream_(std::move(stream)) {}

  // A failed write shuts the stream down: the connection is broken from then on.
  Status send(std::string_view message);
  // Acknowledges a received message when it expects a reply; a failed send is only logged.
  void sendAckIfNeeded(const Header& received);
  void shutdown();
  bool isShutDown() const { return down_; }

  net::ByteStream& stream() { return *stream_; }

 private:
  std::mutex writeMu_;
  std::unique_ptr<net::ByteStream> stream_;
  std::atomic<bool> down_{false};
};

}  // namespace morvane::dtx
