#pragma once
// A bare socket client for the server tests: send exact bytes, read what comes back.

#include <chrono>
#include <string>

#include "base/fd.hpp"

namespace morvane {

class RawClient {
 public:
  explicit RawClient(int port);
  bool connected() const { return fd_.valid(); }
  void send(const std::string& bytes);
  // Tells the server that nothing more will come.
  void finishSending();
  // Reads until `text` has arrived (true) or the limit/EOF comes first (false).
  bool readUntil(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reads until the server closes the connection; false at the limit.
  bool readToEOF(std::chrono::milliseconds limit = std::chrono::seconds(5));
  const std::string& received() const { return got_; }
  void close() { fd_.reset(); }

 private:
  Fd fd_;
  std::string got_;
};

// "GET <path> HTTP/1.1" with Host 127.0.0.1:<port> and the extra header lines given.
std::string getRequest(int port, const std::string& path, const std::string& extra = "");

}  // namespace morvane
