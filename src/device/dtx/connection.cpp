#include "device/dtx/connection.hpp"

#include <thread>
#include <vector>

#include "base/log.hpp"
#include "device/archive/keyed_archiver.hpp"
#include "device/trace/tap.hpp"

namespace morvane::dtx {

const Error& kErrClosed = Error::lasting("dtx: connection closed");

namespace {

constexpr std::string_view kRequestChannelSelector = "_requestChannelWithCode:identifier:";

// The control channel acknowledges what expects a reply and ignores the rest, the device's
// capabilities announcement included.
class ControlDispatcher : public Dispatcher {
 public:
  explicit ControlDispatcher(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}
  void Dispatch(const Message& message) override { transport_->sendAckIfNeeded(message.header); }

 private:
  std::shared_ptr<Transport> transport_;
};

void traceFrame(trace::Sink& sink, trace::Direction dir, const Frame& frame) {
  const auto* whole = std::get_if<Message>(&frame);
  sink.dtx(dir, std::visit([](const auto& f) -> const Header& { return f.header; }, frame), whole);
}

// Hands the trace every message this side writes: the transport writes one message per call.
class TracedStream final : public net::ByteStream {
 public:
  TracedStream(std::unique_ptr<net::ByteStream> inner, trace::Sink& sink) : inner_(std::move(inner)), sink_(sink) {}
  Result<size_t> readSome(char* dst, size_t n) override { return inner_->readSome(dst, n); }
  Status writeAll(std::string_view bytes) override {
    net::BufferStream written(bytes);
    if (auto frame = readFrame(written)) traceFrame(sink_, trace::Direction::toDevice, *frame);
    return inner_->writeAll(bytes);
  }
  void shutdown() override { inner_->shutdown(); }

 private:
  std::unique_ptr<net::ByteStream> inner_;
  trace::Sink& sink_;
};

std::unique_ptr<net::ByteStream> traced(std::unique_ptr<net::ByteStream> stream) {
  trace::Sink* sink = trace::sink();
  if (!sink) return stream;
  return std::make_unique<TracedStream>(std::move(stream), *sink);
}

}  // namespace

Connection::Connection(std::unique_ptr<net::ByteStream> stream, ConnectionOptions options)
    : transport_(std::make_shared<Transport>(traced(std::move(stream)))),
      control_(std::make_shared<Channel>(0, kControlFirstIdentifier, options.controlReplyTimeout,
                                         std::make_shared<ControlDispatcher>(transport_), transport_)) {}

std::shared_ptr<Connection> Connection::open(std::unique_ptr<net::ByteStream> stream, ConnectionOptions options) {
  std::shared_ptr<Connection> conn(new Connection(std::move(stream), options));
  // The reader keeps the connection alive until the stream ends; close() ends it.
  std::thread([conn] { conn->readLoop(); }).detach();
  return conn;
}

void Connection::readLoop() {
  for (;;) {
    auto frame = readFrame(transport_->stream());
    if (!frame) return closeWith(std::unexpected(frame.error()));
    if (trace::Sink* sink = trace::sink()) traceFrame(*sink, trace::Direction::fromDevice, *frame);
    const uint32_t code = std::visit([](const auto& f) { return f.header.channelCode; }, *frame);
    if (auto s = route(code)->receive(std::move(*frame)); !s) return closeWith(s);
  }
}

std::shared_ptr<Channel> Connection::route(uint32_t code) {
  std::lock_guard lock(mu_);
  auto it = channels_.find(code);
  return it != channels_.end() ? it->second : control_;
}

std::shared_ptr<Channel> Connection::requestChannel(const std::string& identifier,
                                                    std::shared_ptr<Dispatcher> dispatcher, Millis replyTimeout) {
  std::lock_guard request(requestMu_);
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(mu_);
    // Registered before the request leaves, so nothing the device sends on it goes astray.
    channel =
        std::make_shared<Channel>(nextCode_, kChannelFirstIdentifier, replyTimeout, std::move(dispatcher), transport_);
    channels_[nextCode_++] = channel;
    if (closedWith_) channel->closeWith(*closedWith_ ? kErrClosed : closedWith_->error());
  }
  auto granted =
      control_->call(kRequestChannelSelector, {channel->code(), AuxBytes{archive::archiveString(identifier)}});
  if (!granted) log::warn("petición de canal DTX sin respuesta", {{"err", granted.error()}});
  return channel;
}

void Connection::closeWith(Status why) {
  std::vector<std::shared_ptr<Channel>> channels{control_};
  std::function<void(const Status&)> notify;
  {
    std::lock_guard lock(mu_);
    if (closedWith_) return;
    closedWith_ = why;
    closedCv_.notify_all();
    for (const auto& [code, channel] : channels_) channels.push_back(channel);
    notify = std::move(onClosed_);
  }
  transport_->shutdown();
  if (!why) log::debug("conexión DTX cerrada", {{"err", why.error()}});
  // Calls in flight learn at once, rather than at their reply limit, that no answer can come.
  const Error cause = why ? kErrClosed : why.error();
  for (const auto& channel : channels) channel->closeWith(cause);
  if (notify) notify(why);
}

void Connection::onClosed(std::function<void(const Status&)> fn) {
  std::optional<Status> already;
  {
    std::lock_guard lock(mu_);
    if (!closedWith_) {
      onClosed_ = std::move(fn);
      return;
    }
    already = closedWith_;
  }
  fn(*already);
}

void Connection::close() {
  closeWith({});
}

bool Connection::closed() const {
  std::lock_guard lock(mu_);
  return closedWith_.has_value();
}

std::optional<Status> Connection::waitClosed(Millis limit) {
  std::unique_lock lock(mu_);
  closedCv_.wait_for(lock, limit, [&] { return closedWith_.has_value(); });
  return closedWith_;
}

}  // namespace morvane::dtx
