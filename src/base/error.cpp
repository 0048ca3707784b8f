#include "base/error.hpp"

namespace morvane {

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), nullptr})) {}

Error Error::wrapping(const Error& cause, std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::make_shared<const Error>(cause)}));
}

bool Error::is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

}  // namespace morvane
