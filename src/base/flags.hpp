#pragma once
// The command-line grammar users of this program already know: "-name value", "-name=value",
// "--name" alike; a bool flag takes no separate value ("-v", "-v=false"); parsing stops at the
// first argument that is not a flag, or after "--". "-h" and "-help" ask for the flag list.
// No packaged parser has exactly this grammar, hence our own.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace morvane {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // The variables must outlive the set; each starts at its default.
  void boolFlag(bool* v, std::string name, bool def, std::string usage);
  void intFlag(int64_t* v, std::string name, int64_t def, std::string usage);
  void floatFlag(double* v, std::string name, double def, std::string usage);
  void stringFlag(std::string* v, std::string name, std::string def, std::string usage);

  enum class Outcome { Parsed, Help, Bad };
  // Parses the arguments (without the program name). On Bad, `message()` says why.
  Outcome parse(const std::vector<std::string>& args);

  const std::string& message() const { return message_; }
  // The arguments left after the flags.
  const std::vector<std::string>& rest() const { return rest_; }
  // "Usage of <program>:" and one entry per flag, sorted by name.
  std::string usage() const;

 private:
  using Target = std::variant<bool*, int64_t*, double*, std::string*>;
  struct Flag {
    std::string name;
    std::string usage;
    std::string defText;
    Target target;
  };

  Flag* find(std::string_view name);
  Status set(Flag& f, const std::string& value);
  Outcome bad(std::string msg);

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
  std::string message_;
};

// Exits the process as a command-line program does: the flag list and status 0 for a help
// request, the message, the flag list and status 2 for a bad flag. Returns only on Parsed.
void parseFlagsOrExit(FlagSet& flags, const std::vector<std::string>& args);

}  // namespace morvane
