#pragma once
// Joins a local socket (an OS descriptor) and a TCP connection of the userspace stack, both ways,
// on the stack's loop, without ever waiting:
// - device → local: what the device sends is written to the local socket as far as it takes it;
//   the rest is kept and not acknowledged to the stack (tcp_recved), so the device's window
//   closes until the local reader catches up;
// - local → device: the local socket is read only while the connection's send buffer has room.
// When one side ends its stream the other side's writing direction is shut, so each peer sees the
// end; when both have ended the connection closes gracefully. A reset or error on either side, or
// abort(), ends both at once. The owner learns of the end through `done` and retires the splice.

#include <functional>
#include <string>

#include "base/fd.hpp"
#include "device/stack/stack_loop.hpp"

struct tcp_pcb;
struct pbuf;

namespace morvane::stack {

class TcpSplice final : public LoopHandler {
 public:
  // On the loop. `pcb` is a connected connection of the stack; `local` a non-blocking socket.
  // `done` runs once, at the end of the round in which both sides have ended.
  TcpSplice(StackLoop& loop, tcp_pcb* pcb, Fd local, std::function<void(TcpSplice&)> done);
  ~TcpSplice() override;

  // Resets the stack's connection and closes the local socket now.
  void abort();

  void onReady(unsigned ready) override;

  // The stack's callbacks (C linkage glue in the .cpp file).
  void received(pbuf* p);
  void sent();
  void failed();

 private:
  void toLocal();
  void fromLocal();
  void settle();
  void scheduleSettle();
  void detachPcb();

  StackLoop& loop_;
  tcp_pcb* pcb_;
  Fd local_;
  std::function<void(TcpSplice&)> done_;
  std::string pendingLocal_;    // from the device, not yet taken by the local socket
  std::string pendingDevice_;   // from the local socket, not yet taken by the stack
  bool deviceEnded_ = false;    // the device sent its FIN
  bool localShut_ = false;      // ... and the local socket's writing side is shut after it
  bool localEnded_ = false;     // the local socket reached its end
  bool deviceShut_ = false;     // ... and our FIN went to the device after it
  bool settleQueued_ = false;
  bool finished_ = false;
  unsigned interest_ = 0;
};

}  // namespace morvane::stack
