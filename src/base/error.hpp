#pragma once
// Errors are values. An Error carries its full user-facing text and, when it wraps another error,
// that cause. Identity survives wrapping: isError(e, kSomething) looks through every wrap, so
// callers recognise shared errors such as "no device" however deep they were wrapped. An error
// can also be marked as being of a kind (a timeout, a closed stream, a failed stage) without
// losing its own cause, so the texts users read can be chosen by what went wrong.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace morvane {

class Error {
 public:
  // A new error with its own identity.
  explicit Error(std::string text);

  // A shared error for a namespace-scope reference (`const Error& kErrX = Error::lasting(...)`):
  // never destroyed, so a thread still at work while the process exits can still use it.
  static const Error& lasting(std::string text);

  // An error with text `text` that wraps `cause`; the text normally embeds the cause's text.
  static Error wrapping(const Error& cause, std::string text);

  // This error, recognised also as `kind`: isError(e.as(kind), kind) holds, and the text and
  // the chain of causes are this error's.
  Error as(const Error& kind) const;

  const std::string& text() const { return node_->text; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return node_->cause.get(); }

  // True when this error is `target`, wraps it or is of its kind, at any depth.
  bool is(const Error& target) const;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> cause;
    std::shared_ptr<const Error> kind;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

inline bool isError(const Error& err, const Error& target) {
  return err.is(target);
}

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}
inline std::unexpected<Error> fail(std::string text) {
  return fail(Error(std::move(text)));
}

}  // namespace morvane
