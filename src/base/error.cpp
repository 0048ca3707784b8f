#include "base/error.hpp"

namespace morvane {

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), nullptr, nullptr})) {}

const Error& Error::lasting(std::string text) {
  return *new Error(std::move(text));
}

Error Error::wrapping(const Error& cause, std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::make_shared<const Error>(cause), nullptr}));
}

Error Error::as(const Error& kind) const {
  return Error(std::make_shared<const Node>(
      Node{text(), std::make_shared<const Error>(*this), std::make_shared<const Error>(kind)}));
}

bool Error::is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_ == target.node_ || (e->node_->kind && e->node_->kind->is(target))) return true;
  }
  return false;
}

}  // namespace morvane
