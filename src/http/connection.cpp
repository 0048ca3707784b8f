#include "http/connection.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <boost/beast/http.hpp>

#include "base/log.hpp"
#include "base/socket.hpp"

namespace morvane::http {
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

using Clock = std::chrono::steady_clock;
// The whole header block. Generous for a page's cookies, and below the 64 KiB at which the
// parser's field store throws.
constexpr size_t kMaxHeaderBytes = 64 << 10;
constexpr uint64_t kMaxDrainBytes = 256 << 10;  // unread body discarded to keep the connection
constexpr auto kLingerLimit = std::chrono::milliseconds(500);

// Why a body could not be read, for a client still there to read it.
constexpr std::string_view kBodyLate =
    "el cuerpo de la petición no llegó entero a tiempo; envíalo completo junto con la cabecera";
constexpr std::string_view kBodyMalformed =
    "el cuerpo de la petición está mal troceado; envíalo entero con su Content-Length";
constexpr std::string_view kBodyCut = "la petición se cortó antes de llegar entera; vuelve a enviarla";

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request";
constexpr std::string_view kHeaderTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n431 Request Header Fields Too Large";

// Formatted once a second per thread: most answers in a second share it.
const char* httpDate() {
  thread_local std::time_t formatted = -1;
  thread_local char buf[64];
  const std::time_t now = std::time(nullptr);
  if (now != formatted) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    formatted = now;
  }
  return buf;
}

// Why reading a request failed, for the answer it gets.
enum class ReadFault { None, Malformed, HeaderTooLarge };

// The byte stream of one connection with the parser of the request being read.
class Conn {
 public:
  Conn(Fd sock, const ConnectionContext& ctx, ConnectionTable::Ticket ticket)
      : sock_(std::move(sock)), ctx_(ctx), ticket_(ticket) {}

  void run();

  int fd() const { return sock_.get(); }
  const ConnectionContext& ctx() const { return ctx_; }
  Result<std::string> readBody(std::optional<uint64_t> limit);
  void markClose() { close_ = true; }
  bool closing() const { return close_; }
  bool peerGone() const { return peerGone_; }
  void setPeerGone() { peerGone_ = true; }
  // The socket and its place in the table leave with the stream; this connection ends.
  std::unique_ptr<StreamSocket> handOver(bool chunked);
  bool handedOver() const { return handedOver_; }
  // The peer may still be sending: closing now would reset the connection and could destroy the
  // answer it has not read yet.
  bool inputPending() const { return !peerGone_ && (!buf_.empty() || (parser_ && !parser_->is_done())); }

 private:
  // Feeds buffered and new bytes to the parser until `done` holds or the deadline passes.
  Status pump(SteadyTime deadline, int cancelFd, bool (Conn::*done)() const);
  bool headerDone() const { return parser_->is_header_done(); }
  bool messageDone() const { return parser_->is_done(); }
  void serveOne();

  Fd sock_;
  const ConnectionContext& ctx_;
  const ConnectionTable::Ticket ticket_;
  std::string buf_;  // bytes read but not yet parsed
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  SteadyTime requestDeadline_{};
  ReadFault fault_ = ReadFault::None;
  bool close_ = false;
  bool peerGone_ = false;
  bool handedOver_ = false;
};

class Writer final : public ResponseWriter {
 public:
  Writer(Conn& conn, bool head, unsigned version) : conn_(conn), head_(head), version_(version) {}

  void setHeader(std::string name, std::string value) override {
    if (wroteHeader_) return;
    for (auto& [k, v] : fields_) {
      if (beast::iequals(k, name)) {
        v = std::move(value);
        return;
      }
    }
    fields_.emplace_back(std::move(name), std::move(value));
  }
  void writeHeader(int status) override {
    if (!status_) status_ = status;
  }
  void write(std::string_view data) override {
    if (!status_) status_ = 200;
    pending_.append(data);
  }
  void flush() override;
  std::unique_ptr<StreamSocket> handOver() override;

  // Whether the header has gone out: until then the answer can still be replaced.
  bool started() const { return wroteHeader_; }
  void discard() {
    fields_.clear();
    status_.reset();
    pending_.clear();
  }
  // Ends the answer: the whole message, or the end of a stream.
  void finish();

 private:
  bool closeDelimited() const { return version_ == 10; }  // HTTP/1.0 has no chunks
  std::string headerBlock(std::optional<size_t> contentLength);
  void send(std::string_view bytes, SteadyTime deadline);

  Conn& conn_;
  const bool head_;
  const unsigned version_;
  Fields fields_;
  std::optional<int> status_;
  std::string pending_;
  bool wroteHeader_ = false;
  bool streaming_ = false;
};

std::string Writer::headerBlock(std::optional<size_t> contentLength) {
  const unsigned status = static_cast<unsigned>(status_.value_or(200));
  std::string out = fmt::format("HTTP/1.{} {} {}\r\n", version_ == 10 ? 0 : 1, status,
                                std::string_view(bhttp::obsolete_reason(bhttp::int_to_status(status))));
  // Framing, and the connection's fate where the server says it, are not the handler's.
  const bool saysConnection = conn_.closing() || version_ == 10;
  const auto ours = [&](std::string_view name) {
    return beast::iequals(name, "Date") || beast::iequals(name, "Content-Length") ||
           beast::iequals(name, "Transfer-Encoding") || (saysConnection && beast::iequals(name, "Connection"));
  };
  for (const auto& [k, v] : fields_) {
    if (!ours(k)) out += fmt::format("{}: {}\r\n", k, v);
  }
  out += fmt::format("Date: {}\r\n", httpDate());
  if (contentLength) {
    // A 304 has no body: a length there would speak for the file it did not send.
    if (status != 304) out += fmt::format("Content-Length: {}\r\n", *contentLength);
  } else if (!closeDelimited()) {
    out += "Transfer-Encoding: chunked\r\n";
  }
  if (conn_.closing()) {
    out += "Connection: close\r\n";
  } else if (version_ == 10) {
    out += "Connection: keep-alive\r\n";  // a 1.0 client asked for it, and must be told
  }
  out += "\r\n";
  return out;
}

void Writer::send(std::string_view bytes, SteadyTime deadline) {
  if (conn_.peerGone()) return;
  if (!writeAll(conn_.fd(), bytes, deadline)) {
    conn_.setPeerGone();
    conn_.markClose();
  }
}

void Writer::flush() {
  if (!status_) status_ = 200;
  std::string out;
  if (!wroteHeader_) {
    wroteHeader_ = true;
    streaming_ = true;
    // Without chunks the end of the stream is the end of the connection.
    if (closeDelimited()) conn_.markClose();
    out = headerBlock(std::nullopt);
  }
  if (!pending_.empty() && !head_) {
    if (closeDelimited()) {
      out += pending_;
    } else {
      out += chunk(pending_);
    }
  }
  pending_.clear();
  // One write for all of it. A stream has no write deadline: a dead peer shows as a failed write.
  send(out, kNoDeadline);
}

void Writer::finish() {
  const SteadyTime deadline = Clock::now() + conn_.ctx().limits.writeResponse;
  if (streaming_) {
    if (!pending_.empty()) flush();
    if (!head_ && !closeDelimited()) send("0\r\n\r\n", deadline);
    return;
  }
  wroteHeader_ = true;
  std::string out = headerBlock(pending_.size());
  if (!head_) out += pending_;
  send(out, deadline);
}

std::unique_ptr<StreamSocket> Writer::handOver() {
  if (!streaming_ || !pending_.empty() || conn_.peerGone()) return nullptr;
  return conn_.handOver(!closeDelimited());
}

std::unique_ptr<StreamSocket> Conn::handOver(bool chunked) {
  handedOver_ = true;
  markClose();
  // The stream keeps the table and the stop signal for as long as it lives.
  return std::make_unique<StreamSocket>(std::move(sock_), chunked, ctx_.stop->fd(),
                                        [table = ctx_.table, stop = ctx_.stop, ticket = ticket_] {
                                          (void)table->remove(ticket);  // a busy connection has no successor
                                        });
}

Status Conn::pump(SteadyTime deadline, int cancelFd, bool (Conn::*done)() const) {
  for (;;) {
    // A finished parser takes no more bytes (what is buffered belongs to the next request).
    if ((this->*done)()) return {};
    beast::error_code ec;
    if (!buf_.empty()) {
      size_t used = 0;
      try {
        used = parser_->put(boost::asio::buffer(buf_.data(), buf_.size()), ec);
      } catch (const std::length_error& e) {
        // A single field past what the field store holds.
        fault_ = ReadFault::HeaderTooLarge;
        return fail(Error(e.what()));
      }
      buf_.erase(0, used);
      if (ec && ec != bhttp::error::need_more) {
        if (ec == bhttp::error::header_limit) {
          fault_ = ReadFault::HeaderTooLarge;
        } else if (ec != bhttp::error::body_limit) {
          fault_ = ReadFault::Malformed;
        }
        return fail(Error(ec.message()));
      }
      if (used > 0 && !ec) continue;
    }
    char chunk[16384];
    auto n = readSome(sock_.get(), chunk, sizeof chunk, deadline, cancelFd);
    if (!n) {
      if (isError(n.error(), kErrEOF)) setPeerGone();
      if (isError(n.error(), kErrEOF) && parser_->got_some()) {
        parser_->put_eof(ec);
        if (!ec && (this->*done)()) return {};
        return fail("unexpected EOF");
      }
      return fail(n.error());
    }
    buf_.append(chunk, *n);
  }
}

Result<std::string> Conn::readBody(std::optional<uint64_t> limit) {
  if (limit) {
    if (const auto len = parser_->content_length(); len && *len > *limit) {
      markClose();
      return fail(kErrBodyTooLarge);
    }
    parser_->body_limit(*limit);
  }
  parser_->eager(true);
  // Until the body is in, the connection waits on its peer, not on us: it may give its place away.
  ctx_.table->awaitPeer(ticket_);
  auto st = pump(std::min(requestDeadline_, Clock::now() + ctx_.limits.readBody), -1, &Conn::messageDone);
  // A body that came in as the connection gave its place away is not served: its socket is shut.
  const bool kept = ctx_.table->startWork(ticket_);
  if (st && kept) return std::move(parser_->get().body());
  markClose();
  if (!kept) return fail(std::string(kBodyCut));
  if (st.error().text() == beast::error_code(bhttp::error::body_limit).message()) return fail(kErrBodyTooLarge);
  log::debug("cuerpo de la petición sin leer", {{"err", st.error()}});
  const std::string_view why = fault_ == ReadFault::Malformed     ? kBodyMalformed
                               : isError(st.error(), kErrTimeout) ? kBodyLate
                                                                  : kBodyCut;
  return fail(Error::wrapping(st.error(), std::string(why)));
}

void Conn::serveOne() {
  const bool head = parser_->get().method() == bhttp::verb::head;
  const unsigned version = parser_->get().version();
  if (!parser_->get().keep_alive()) markClose();
  Fields headers;
  std::string host;
  for (const auto& f : parser_->get()) {
    headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    if (f.name() == bhttp::field::host && host.empty()) host = std::string(f.value());
  }
  Request req(std::string(parser_->get().method_string()), std::string(parser_->get().target()), host,
              std::move(headers), [this](std::optional<uint64_t> limit) { return readBody(limit); });
  Writer w(*this, head, version);
  ctx_.handler(w, req);
  if (handedOver_) return;
  // An unread body is discarded so the next request can be read; a large one closes instead,
  // and a malformed one is answered as such while the answer can still be replaced.
  if (!closing() && !parser_->is_done() && !readBody(kMaxDrainBytes)) {
    markClose();
    if (fault_ == ReadFault::Malformed && !w.started()) {
      w.discard();
      writeTextError(w, 400, "400 Bad Request");
    }
  }
  w.finish();
}

void Conn::run() {
  const SteadyTime accepted = Clock::now();
  bool first = true;
  while (!closing()) {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    // Uncapped until a route reads its body (boost::none compares wrongly in this Beast release).
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->eager(false);
    // Until a request's first byte the connection is idle: the server's stop closes it at once
    // (a browser's spare connection may never send one). The first request's header time counts
    // from the accept.
    if (buf_.empty()) {
      const SteadyTime quiet = first ? accepted + ctx_.limits.readHeader : Clock::now() + ctx_.limits.idle;
      if (auto st = waitReadable(sock_.get(), quiet, ctx_.stop->fd()); !st) {
        parser_.reset();
        return;
      }
    }
    const SteadyTime start = first ? accepted : Clock::now();
    first = false;
    requestDeadline_ = start + ctx_.limits.readRequest;
    if (auto st = pump(start + ctx_.limits.readHeader, -1, &Conn::headerDone); !st) {
      if (fault_ != ReadFault::None) {
        (void)writeAll(sock_.get(), fault_ == ReadFault::HeaderTooLarge ? kHeaderTooLarge : kBadRequest,
                       Clock::now() + ctx_.limits.writeResponse);
      }
      if (!parser_->got_some()) parser_.reset();  // nothing of a request came: nothing to linger for
      return;
    }
    if (!ctx_.table->startWork(ticket_)) return;
    serveOne();
    if (handedOver_) return;
    ctx_.table->awaitPeer(ticket_);
  }
}

}  // namespace

namespace {

// Serves one connection; the connection admitted in its place, if any.
std::optional<ConnectionTable::Successor> serveOneConnection(Fd sock, const ConnectionContext& ctx,
                                                             ConnectionTable::Ticket ticket) {
  Conn conn(std::move(sock), ctx, ticket);
  try {
    conn.run();
  } catch (const std::exception& e) {
    log::error("error inesperado al atender una conexión", {{"err", e.what()}});
  } catch (...) {
    log::error("error inesperado al atender una conexión", {{"err", "excepción desconocida"}});
  }
  if (conn.handedOver()) return std::nullopt;
  if (conn.inputPending()) {
    // Lingering close: let the peer finish sending (an oversized body is left unread) so that the
    // answer just sent is not destroyed by a reset.
    ::shutdown(conn.fd(), SHUT_WR);
    const SteadyTime until = Clock::now() + kLingerLimit;
    char scratch[16384];
    while (readSome(conn.fd(), scratch, sizeof scratch, until)) {
    }
  }
  return ctx.table->remove(ticket);
}

}  // namespace

void serveConnection(Fd sock, const ConnectionContext& ctx, ConnectionTable::Ticket ticket) {
  for (auto next = serveOneConnection(std::move(sock), ctx, ticket); next;) {
    next = serveOneConnection(Fd(next->fd), ctx, next->ticket);
  }
}

}  // namespace morvane::http
