#include "scripted_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

#include "device/dtx/wire.hpp"

namespace morvane::testing {

std::pair<std::unique_ptr<net::ByteStream>, ScriptedPeer> ScriptedPeer::pair() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
  return {std::make_unique<net::SocketStream>(Fd(sv[0]), "peer"), ScriptedPeer(Fd(sv[1]))};
}

bool ScriptedPeer::readable(std::chrono::milliseconds limit) {
  pollfd p{fd_.get(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

std::string ScriptedPeer::nextRaw(std::chrono::milliseconds limit) {
  if (!fd_.valid() || !readable(limit)) return {};
  net::SocketStream s(Fd(::dup(fd_.get())), "script");
  std::string raw;
  if (!net::readExact(s, dtx::kHeaderSize, raw)) return {};
  const dtx::Header h = dtx::decodeHeader(raw);
  const bool bodyFollows = !h.fragmented() || h.fragmentIndex > 0;
  if (bodyFollows && !net::readExact(s, h.messageLength, raw)) return {};
  return raw;
}

Result<dtx::Frame> ScriptedPeer::next(std::chrono::milliseconds limit) {
  const std::string raw = nextRaw(limit);
  if (raw.empty()) return fail("the peer received nothing");
  net::BufferStream s(raw);
  return dtx::readFrame(s);
}

bool ScriptedPeer::quietFor(std::chrono::milliseconds limit) {
  return !readable(limit);
}

void ScriptedPeer::send(const std::string& bytes) {
  net::SocketStream s(Fd(::dup(fd_.get())), "script");
  if (!s.writeAll(bytes)) throw std::runtime_error("scripted peer could not write");
}

ScriptedListener::ScriptedListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_.get(), 4) != 0) {
    throw std::runtime_error("listen");
  }
  ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

ScriptedPeer ScriptedListener::accept(std::chrono::milliseconds limit) {
  pollfd p{fd_.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return ScriptedPeer(Fd());
  return ScriptedPeer(Fd(::accept(fd_.get(), nullptr, nullptr)));
}

}  // namespace morvane::testing
