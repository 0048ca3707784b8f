#include "http/connection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <ctime>
#include <limits>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <boost/beast/http.hpp>

#include "base/socket.hpp"

namespace morvane::http {
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxHeaderBytes = 1 << 20;
constexpr uint64_t kMaxDrainBytes = 256 << 10;  // unread body discarded to keep the connection
constexpr auto kLingerLimit = std::chrono::milliseconds(500);

std::string httpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// The byte stream of one connection with the parser of the request being read.
class Conn {
 public:
  Conn(Fd sock, const ConnectionContext& ctx) : sock_(std::move(sock)), ctx_(ctx) {}

  void run();

  int fd() const { return sock_.get(); }
  const ConnectionContext& ctx() const { return ctx_; }
  Result<std::string> readBody(std::optional<uint64_t> limit);
  void markClose() { close_ = true; }
  bool closing() const { return close_; }
  bool peerGone() const { return peerGone_; }
  void setPeerGone() { peerGone_ = true; }

 private:
  // Feeds buffered and new bytes to the parser until `done` holds or the deadline passes.
  Status pump(SteadyTime deadline, int cancelFd, bool (Conn::*done)() const);
  bool headerDone() const { return parser_->is_header_done(); }
  bool messageDone() const { return parser_->is_done(); }
  void serveOne();

  Fd sock_;
  const ConnectionContext& ctx_;
  std::string buf_;  // bytes read but not yet parsed
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  SteadyTime requestDeadline_{};
  bool close_ = false;
  bool peerGone_ = false;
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
    if (streaming_) flush();
  }
  void flush() override;
  Wait wait(int fd, std::chrono::milliseconds timeout) override;

  // Ends the answer: the whole message, or the last chunk of a stream.
  void finish();

 private:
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
  bhttp::response_header<> h;
  h.version(version_ == 10 ? 10 : 11);
  h.result(static_cast<unsigned>(status_.value_or(200)));
  for (const auto& [k, v] : fields_) h.insert(k, v);
  h.set(bhttp::field::date, httpDate());
  if (contentLength) {
    h.set(bhttp::field::content_length, std::to_string(*contentLength));
  } else {
    h.set(bhttp::field::transfer_encoding, "chunked");
  }
  if (conn_.closing()) h.set(bhttp::field::connection, "close");
  std::ostringstream os;
  os << h;
  return os.str();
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
    out = headerBlock(std::nullopt);
  }
  if (!pending_.empty() && !head_) out += fmt::format("{:x}\r\n{}\r\n", pending_.size(), pending_);
  pending_.clear();
  // A stream has no write deadline: a dead peer shows as a failed write or as Gone in wait().
  send(out, kNoDeadline);
}

void Writer::finish() {
  const SteadyTime deadline = Clock::now() + conn_.ctx().limits.writeResponse;
  if (streaming_) {
    if (!pending_.empty()) flush();
    if (!head_) send("0\r\n\r\n", deadline);
    return;
  }
  wroteHeader_ = true;
  std::string out = headerBlock(pending_.size());
  if (!head_) out += pending_;
  send(out, deadline);
}

ResponseWriter::Wait Writer::wait(int fd, std::chrono::milliseconds timeout) {
  const SteadyTime deadline = Clock::now() + timeout;
  for (;;) {
    if (conn_.peerGone()) return Wait::Gone;
    pollfd p[3] = {{conn_.fd(), POLLIN, 0}, {conn_.ctx().stop->fd(), POLLIN, 0}, {fd, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int rc = ::poll(p, fd >= 0 ? 3 : 2, left > 0 ? static_cast<int>(left) : 0);
    if (rc < 0 && errno == EINTR) continue;
    if (p[1].revents != 0) return Wait::Gone;
    if (p[0].revents != 0) {
      // A client of a long answer sends nothing more; anything it does send is discarded.
      char scratch[512];
      const ssize_t n = ::recv(conn_.fd(), scratch, sizeof scratch, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        conn_.setPeerGone();
        conn_.markClose();
        return Wait::Gone;
      }
    }
    if (fd >= 0 && p[2].revents != 0) return Wait::Ready;
    if (rc == 0 || left <= 0) return Wait::Timeout;
  }
}

Status Conn::pump(SteadyTime deadline, int cancelFd, bool (Conn::*done)() const) {
  for (;;) {
    beast::error_code ec;
    if (!buf_.empty()) {
      const size_t used = parser_->put(boost::asio::buffer(buf_.data(), buf_.size()), ec);
      buf_.erase(0, used);
      if (ec && ec != bhttp::error::need_more) return fail(Error(ec.message()));
      if ((this->*done)()) return {};
      if (used > 0 && !ec) continue;
    } else if ((this->*done)()) {
      return {};
    }
    char chunk[16384];
    auto n = readSome(sock_.get(), chunk, sizeof chunk, deadline, cancelFd);
    if (!n) {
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
  if (auto st = pump(requestDeadline_, -1, &Conn::messageDone); !st) {
    markClose();
    if (st.error().text() == beast::error_code(bhttp::error::body_limit).message()) return fail(kErrBodyTooLarge);
    return fail(st.error());
  }
  return std::move(parser_->get().body());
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
  // An unread body is discarded so the next request can be read; a large one closes instead.
  if (!closing() && !parser_->is_done() && !readBody(kMaxDrainBytes)) markClose();
  w.finish();
}

void Conn::run() {
  bool first = true;
  while (!closing()) {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    // Uncapped until a route reads its body (boost::none compares wrongly in this Beast release).
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->eager(false);
    // Between requests the connection is idle: the server's stop closes it at once. The first
    // request's header time counts from the accept.
    if (!first && buf_.empty()) {
      if (!waitReadable(sock_.get(), Clock::now() + ctx_.limits.idle, ctx_.stop->fd())) return;
    }
    first = false;
    const SteadyTime start = Clock::now();
    requestDeadline_ = start + ctx_.limits.readRequest;
    if (auto st = pump(start + ctx_.limits.readHeader, -1, &Conn::headerDone); !st) {
      if (parser_->got_some() && !isError(st.error(), kErrTimeout) && !peerGone()) {
        (void)writeAll(sock_.get(),
                       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                       "Connection: close\r\n\r\n400 Bad Request",
                       Clock::now() + ctx_.limits.writeResponse);
      }
      return;
    }
    serveOne();
  }
}

}  // namespace

void serveConnection(Fd sock, const ConnectionContext& ctx) {
  Conn conn(std::move(sock), ctx);
  conn.run();
  // Lingering close: closing with unread bytes would reset the connection and could destroy the
  // answer just sent (an oversized body is left unread), so let the peer finish first.
  ::shutdown(conn.fd(), SHUT_WR);
  const SteadyTime until = Clock::now() + kLingerLimit;
  char scratch[16384];
  while (readSome(conn.fd(), scratch, sizeof scratch, until)) {
  }
}

}  // namespace morvane::http
