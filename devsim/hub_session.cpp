#include "devsim/hub_session.hpp"

#include <optional>

#include "device/archive/keyed_archiver.hpp"
#include "device/archive/keyed_unarchiver.hpp"
#include "device/dtx/reassembler.hpp"
#include "route/geo.hpp"

namespace morvane::devsim {
namespace {

// What the hub tells a new client it offers, the way a device's hub does on connect.
std::string capabilities() {
  archive::KeyedArchiver a;
  auto entry = [&](const char* key, int64_t value) {
    return std::pair{a.addPlain({std::string(key)}), a.addPlain({value})};
  };
  const std::vector entries{entry(kLocationService, 1), entry("com.apple.private.DTXBlockCompression", 0),
                            entry("com.apple.private.DTXConnection", 1)};
  return a.finish(a.addDictionary(entries));
}

std::optional<std::string> textOf(const std::vector<archive::Value>& objects) {
  if (objects.empty()) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&objects.front().v)) return *s;
  return std::nullopt;
}

// An archived argument: a bytes entry holding a keyed archive.
std::optional<archive::Value> argument(const dtx::Message& m, size_t i) {
  if (i >= m.arguments.size()) return std::nullopt;
  auto* bytes = std::get_if<dtx::AuxBytes>(&m.arguments[i]);
  if (!bytes) return std::nullopt;
  auto objects = archive::decodeArchive(bytes->bytes);
  if (!objects || objects->empty()) return std::nullopt;
  return std::move(objects->front());
}

std::optional<std::string> textArgument(const dtx::Message& m, size_t i) {
  auto value = argument(m, i);
  if (auto* s = value ? std::get_if<std::string>(&value->v) : nullptr) return std::move(*s);
  return std::nullopt;
}

// Clients archive a coordinate as a real or, when it is whole, as an integer.
std::optional<double> numberArgument(const dtx::Message& m, size_t i) {
  auto value = argument(m, i);
  return value ? archive::numberOf(*value) : std::nullopt;
}

constexpr uint32_t kAnnouncementIdentifier = 1;
constexpr const char* kErrorDomain = "com.apple.dt.devsim";
constexpr std::string_view kGarbage = "this is not a DTX message, nor a header of one";

}  // namespace

void HubSession::serve() {
  dtx::Header hello;
  hello.identifier = kAnnouncementIdentifier;
  const auto announce = dtx::encodeMessage(hello, dtx::kMethodInvocation, {dtx::AuxBytes{capabilities()}},
                                           archive::archiveString("_notifyOfPublishedCapabilities:"));
  if (!stream_.writeAll(announce)) return;

  dtx::Reassembler reassembler;
  for (;;) {
    auto frame = dtx::readFrame(stream_);
    if (!frame) return;
    std::optional<dtx::Message> message;
    if (auto* whole = std::get_if<dtx::Message>(&*frame)) {
      message = std::move(*whole);
    } else {
      auto done = reassembler.add(std::move(std::get<dtx::Fragment>(*frame)));
      if (!done) return;
      message = std::move(*done);
    }
    if (message && handle(*message) == Next::End) return;
  }
}

HubSession::Next HubSession::handle(const dtx::Message& call) {
  // Acknowledgements and replies from the client need nothing from us.
  if (call.header.conversationIndex > 0) return Next::Continue;
  if (call.type != dtx::kMethodInvocation) {
    return refuse(call, 1, "unsupported message type " + std::to_string(call.type));
  }
  const std::string selector = textOf(call.payload).value_or("");
  if (call.header.channelCode == 0) return onControl(call, selector);
  auto granted = channels_.find(call.header.channelCode);
  if (granted != channels_.end() && granted->second == kLocationService) return onLocation(call, selector);
  return refuse(call, 1, "unknown channel " + std::to_string(call.header.channelCode) + " for " + selector);
}

HubSession::Next HubSession::onControl(const dtx::Message& call, const std::string& selector) {
  if (selector == "_requestChannelWithCode:identifier:") {
    const auto* code = call.arguments.empty() ? nullptr : std::get_if<uint32_t>(&call.arguments[0]);
    const auto identifier = textArgument(call, 1);
    if (code && identifier == kLocationService) {
      channels_[*code] = *identifier;
      return reply(call, dtx::kAck, "");
    }
    return refuse(call, 2, "unknown service " + identifier.value_or(""));
  }
  if (selector == "_notifyOfPublishedCapabilities:") return reply(call, dtx::kAck, "");
  return refuse(call, 1, "unknown selector " + selector);
}

HubSession::Next HubSession::onLocation(const dtx::Message& call, const std::string& selector) {
  if (selector == "simulateLocationWithLatitude:longitude:") {
    const auto latitude = numberArgument(call, 0);
    const auto longitude = numberArgument(call, 1);
    if (!latitude || !longitude || !validLatLon(*latitude, *longitude)) {
      return refuse(call, 3, "bad coordinates");
    }
    device_.recordLocation(*latitude, *longitude);
  } else if (selector == "stopLocationSimulation") {
    device_.recordStop();
  } else {
    return refuse(call, 1, "unknown selector " + selector);
  }
  if (!call.wantsReply()) return Next::Continue;
  return answerPerBehaviour(call);
}

HubSession::Next HubSession::answerPerBehaviour(const dtx::Message& call) {
  const HubBehaviour b = device_.hubBehaviour();
  switch (b.fault) {
    case HubFault::None: return reply(call, dtx::kAck, "", b.replyFragments);
    case HubFault::Hang: return Next::Continue;
    case HubFault::ErrorReply:
      return reply(call, dtx::kErrorReply, archive::archiveError(b.error.code, b.error.domain, b.error.description),
                   b.replyFragments);
    case HubFault::CloseStream: return Next::End;
    case HubFault::Garbage: (void)stream_.writeAll(kGarbage); return Next::End;
  }
  return Next::End;
}

HubSession::Next HubSession::refuse(const dtx::Message& call, int64_t code, const std::string& description) {
  return reply(call, dtx::kErrorReply, archive::archiveError(code, kErrorDomain, description));
}

HubSession::Next HubSession::reply(const dtx::Message& call, uint32_t type, const std::string& payload,
                                   size_t fragments) {
  if (!call.wantsReply()) return Next::Continue;
  dtx::Header h;
  h.identifier = call.header.identifier;
  h.conversationIndex = call.header.conversationIndex + 1;
  h.channelCode = call.header.channelCode;
  const std::string whole = dtx::encodeMessage(h, type, {}, payload);
  if (fragments < 2) return stream_.writeAll(whole) ? Next::Continue : Next::End;
  for (const auto& piece : dtx::splitIntoFragments(whole, fragments)) {
    if (!stream_.writeAll(piece)) return Next::End;
  }
  return Next::Continue;
}

}  // namespace morvane::devsim
