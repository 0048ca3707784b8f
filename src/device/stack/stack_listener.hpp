#pragma once
// A TCP port of an interface of the userspace stack, whose connections are handed over as
// ordinary sockets: each accepted connection is spliced to one end of a local socket pair and the
// other end goes to `serve`. For a peer that must offer services inside a tunnel (the simulated
// device) without giving them addresses of their own. Lives on the stack's loop; `serve` runs
// there too and must not block.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "device/stack/ip_stack.hpp"
#include "device/stack/stack_loop.hpp"
#include "device/stack/tcp_splice.hpp"

namespace morvane::stack {

class StackListener {
 public:
  static Result<std::unique_ptr<StackListener>> listen(StackLoop& loop, StackInterface& iface, uint16_t port,
                                                       std::function<void(Fd)> serve);
  // Stops listening and aborts the connections still open.
  ~StackListener();
  StackListener(const StackListener&) = delete;
  StackListener& operator=(const StackListener&) = delete;

  // The stack's callback for a new connection; false when it could not be taken.
  bool accepted(tcp_pcb* pcb);

 private:
  StackListener(StackLoop& loop, std::function<void(Fd)> serve) : loop_(loop), serve_(std::move(serve)) {}

  StackLoop& loop_;
  std::function<void(Fd)> serve_;
  tcp_pcb* pcb_ = nullptr;
  std::unordered_map<TcpSplice*, std::unique_ptr<TcpSplice>> splices_;
};

}  // namespace morvane::stack
