#pragma once
// A streamed answer's connection once its thread has handed it over (ResponseWriter::handOver):
// the non-blocking socket, how the answer's body is framed, and the server's stop. It keeps its
// place among the server's connections until destroyed, which gives the place back and closes it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/fd.hpp"

namespace morvane::http {

// One chunk of a chunked body.
std::string chunk(std::string_view bytes);

class StreamSocket {
 public:
  // `release` gives the connection's place back; it runs before the socket is closed.
  StreamSocket(Fd sock, bool chunked, int stopFd, std::function<void()> release);
  ~StreamSocket();
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  int fd() const { return sock_.get(); }
  // Readable once the server stops.
  int stopFd() const { return stopFd_; }
  // Whether the body goes in chunks; without them the end of the stream is the end of the connection.
  bool chunked() const { return chunked_; }
  // What ends the answer before its connection closes.
  std::string_view ending() const { return chunked_ ? "0\r\n\r\n" : ""; }
  // The close resets the connection instead of sending what the kernel still holds for it.
  void discardUnsent();

 private:
  Fd sock_;
  const bool chunked_;
  const int stopFd_;
  std::function<void()> release_;
};

}  // namespace morvane::http
