#pragma once
// The command-line grammar users of this program already know: "-name value", "-name=value",
// "--name" alike; a bool flag takes no separate value ("-v", "-v=false"); parsing stops at the
// first argument that is not a flag, or after "--". "-h" and "-help" ask for the flag list.
// No packaged parser has exactly this grammar, hence our own. Its messages are for the person
// who typed the arguments: Spanish, naming the flag and what it expects.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace morvane {

// The inclusive bounds an integer flag accepts.
struct IntFlagRange {
  int64_t min = INT64_MIN, max = INT64_MAX;
};

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // The variables must outlive the set; each starts at its default.
  void boolFlag(bool* v, std::string name, bool def, std::string usage);
  void intFlag(int64_t* v, std::string name, int64_t def, std::string usage, IntFlagRange range = {});
  // A decimal number as people type it: no "inf", "nan" or hexadecimal forms, nothing beyond a
  // double's range.
  void floatFlag(double* v, std::string name, double def, std::string usage);
  void stringFlag(std::string* v, std::string name, std::string def, std::string usage);

  enum class Outcome { Parsed, Help, Bad };
  // Parses the arguments (without the program name). On Bad, `message()` says why.
  Outcome parse(const std::vector<std::string>& args);

  const std::string& message() const { return message_; }
  // The arguments left after the flags.
  const std::vector<std::string>& rest() const { return rest_; }
  // "Opciones de <program>:" and one entry per flag, sorted by name.
  std::string usage() const;

 private:
  using Target = std::variant<bool*, int64_t*, double*, std::string*>;
  struct Flag {
    std::string name;
    std::string usage;
    std::string defText;
    Target target;
    IntFlagRange range;  // integer flags only
  };

  Flag* find(std::string_view name);
  // Stores the value; on failure the message for the user.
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
