#pragma once
// TCP on loopback with deadlines: nothing here blocks past the deadline it is given, and a
// Waker passed as `cancel` ends any wait early. Error texts follow the usual network wording
// ("listen tcp 127.0.0.1:8765: bind: address already in use", "i/o timeout", "EOF").

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace morvane {

using SteadyTime = std::chrono::steady_clock::time_point;
inline constexpr SteadyTime kNoDeadline = SteadyTime::max();

extern const Error& kErrTimeout;   // "i/o timeout"
extern const Error& kErrEOF;       // "EOF": the peer closed before anything more came
extern const Error& kErrCanceled;  // the cancel descriptor became readable

// Hosts are numeric IPv4 or IPv6 addresses (a device's tunnel address is "fd00::1" or
// "fe80::1%utun4") or "localhost"; no name is resolved.

// "localhost", or a numeric address on 127.0.0.0/8 or ::1.
bool isLoopbackHost(const std::string& host);
// "[fd00::1]:58783" for an IPv6 host, "127.0.0.1:58783" otherwise.
std::string joinHostPort(std::string_view host, int port);
// A listening socket on host:port, with SO_REUSEADDR only, so a second listener on the same port
// fails; full backlog.
Result<Fd> listenTcp(const std::string& host, int port);
// A connected, non-blocking socket without Nagle's delay. Errors read
// "dial tcp [::1]:58783: connect: connection refused", or wrap kErrTimeout when the deadline passes.
// `beforeConnect`, when given, runs on the new socket just before it connects (to bind it).
Result<Fd> dialTcp(const std::string& host, int port, SteadyTime deadline,
                   const std::function<Status(int fd)>& beforeConnect = nullptr);
// The same for "host:port".
Result<Fd> connectTcp(std::string_view hostPort, SteadyTime deadline);

// Waits until fd is readable; cancelFd (or -1) readable ends the wait with kErrCanceled.
Status waitReadable(int fd, SteadyTime deadline, int cancelFd = -1);
// Reads what is there (at least one byte) into buf; kErrEOF when the peer has closed.
Result<size_t> readSome(int fd, char* buf, size_t size, SteadyTime deadline, int cancelFd = -1);
// Writes what the socket takes now, without waiting: the count (0 when it is full), or the error.
Result<size_t> sendNow(int fd, std::string_view data);
// Writes everything, waiting for room as needed.
Status writeAll(int fd, std::string_view data, SteadyTime deadline);

// socket() and accept() whose descriptors children do not inherit; -1 with errno on failure.
int socketCloexec(int domain, int type, int protocol);
int acceptCloexec(int listener);

void setNonBlocking(int fd);
// The local port of a bound IPv4 or IPv6 socket, or -1.
int localPort(int fd);
// The port of a connected socket's peer, or -1.
int peerPort(int fd);

}  // namespace morvane
