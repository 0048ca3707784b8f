#include "device/trace/dtx_line.hpp"

#include <ctime>

#include <fmt/format.h>

#include "device/archive/keyed_unarchiver.hpp"

namespace morvane::trace {
namespace {

constexpr size_t kMaxPayloadText = 200;

std::string utcTime(Clock::time_point at) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros % 1000000);
}

std::string valueText(const archive::Value& value, Precision precision) {
  if (const auto* real = std::get_if<double>(&value.v))
    return precision == Precision::full ? fmt::format("{}", *real) : fmt::format("{:.3f}", *real);
  return archive::formatValue(value);
}

std::string argumentText(const dtx::AuxValue& arg, Precision precision) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "vacío";
        } else if constexpr (std::is_same_v<T, dtx::AuxText>) {
          return fmt::format("\"{}\"", x.text);
        } else if constexpr (std::is_same_v<T, dtx::AuxBytes>) {
          auto objects = archive::decodeArchive(x.bytes);
          if (!objects || objects->size() != 1) return fmt::format("bytes({})", x.bytes.size());
          return valueText(objects->front(), precision);
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          return fmt::format("u32:{}", x);
        } else {
          return fmt::format("i64:{}", x);
        }
      },
      arg);
}

}  // namespace

std::string dtxLine(Clock::time_point at, Direction dir, const dtx::Header& h, const dtx::Message* whole,
                    Precision precision) {
  std::string line =
      fmt::format("{} {} canal={} id={} conv={} respuesta={} long={} frag={}/{}", utcTime(at),
                  dir == Direction::toDevice ? "->" : "<-", static_cast<int32_t>(h.channelCode), h.identifier,
                  h.conversationIndex, h.expectsReply ? 1 : 0, h.messageLength, h.fragmentIndex, h.fragmentCount);
  if (whole) {
    line += fmt::format(" tipo={} banderas={:#x}", whole->type, whole->typeFlags);
    if (!whole->payload.empty()) {
      const auto* selector = std::get_if<std::string>(&whole->payload.front().v);
      if (whole->type == dtx::kMethodInvocation && selector) {
        line += " selector=" + *selector;
      } else {
        std::string text = valueText(whole->payload.front(), precision);
        if (text.size() > kMaxPayloadText) text = text.substr(0, kMaxPayloadText) + "…";
        line += fmt::format(" carga=\"{}\"", text);
      }
    }
    if (!whole->arguments.empty()) {
      line += " args=[";
      for (size_t i = 0; i < whole->arguments.size(); ++i) {
        if (i) line += ", ";
        line += argumentText(whole->arguments[i], precision);
      }
      line += "]";
    }
  }
  line += '\n';
  return line;
}

}  // namespace morvane::trace
