#include "device/dtx/reassembler.hpp"

namespace morvane::dtx {

Result<std::optional<Message>> Reassembler::add(Fragment fragment) {
  const Header& h = fragment.header;
  if (h.fragmentIndex == 0) {
    open_[h.identifier] = Partial{h, {}};
    return std::nullopt;
  }
  auto it = open_.find(h.identifier);
  if (it == open_.end()) return std::nullopt;
  it->second.body += fragment.body;
  if (h.fragmentCount - h.fragmentIndex != 1) return std::nullopt;

  Partial whole = std::move(it->second);
  open_.erase(it);
  whole.first.fragmentIndex = 0;
  whole.first.fragmentCount = 1;
  whole.first.messageLength = static_cast<uint32_t>(whole.body.size());
  net::BufferStream body(whole.body);
  auto m = readBody(body, whole.first);
  if (!m) return std::unexpected(m.error());
  return std::optional<Message>(std::move(*m));
}

}  // namespace morvane::dtx
