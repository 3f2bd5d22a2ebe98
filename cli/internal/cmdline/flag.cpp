/*
 * Implements Flag. Set checks and stores a value from the command line and marks the flag as
 * changed. Bool values are stored as "true" or "false", so BoolValue can compare text, and list
 * flags also append every value. DisplayName gives the form of the name that error messages quote.
 */
#include "internal/cmdline/flag.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::cmdline {

namespace {

// The truth words of Go's strconv.ParseBool, which users of Go tools know.
std::optional<bool> ParseBool(std::string_view text) {
  // Matching is exact, so "tRUE" and " true" are rejected.
  constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(kTrue.begin(), kTrue.end(), text) != kTrue.end()) return true;
  if (std::find(kFalse.begin(), kFalse.end(), text) != kFalse.end()) return false;
  return std::nullopt;
}

}  // namespace

Flag::Flag(Kind kind, std::string name, char shorthand, std::string defaultValue, std::string usage, Scope scope)
    : kind_(kind),
      name_(std::move(name)),
      shorthand_(shorthand),
      defaultValue_(std::move(defaultValue)),
      usage_(std::move(usage)),
      scope_(scope),
      value_(defaultValue_) {}

void Flag::Set(const std::string& value) {
  if (IsBool()) {
    const std::optional<bool> truth = ParseBool(value);
    if (!truth) {
      throw Error("invalid argument " + util::Quote(value) + " for " + util::Quote(DisplayName()) +
                  " flag: strconv.ParseBool: parsing " + util::Quote(value) + ": invalid syntax");
    }
    // Any accepted truth word is normalized, for example "T" becomes "true".
    value_ = *truth ? "true" : "false";
  } else {
    value_ = value;
    // value_ is updated for list flags as well, so Value() gives the last one.
    if (kind_ == Kind::StringList) values_.push_back(value);
  }
  // This is set even when the value equals the default.
  changed_ = true;
}

std::string Flag::DisplayName() const {
  // '\0' marks a flag without a one-letter form.
  if (shorthand_ == '\0') return "--" + name_;
  return std::string("-") + shorthand_ + ", --" + name_;
}

}  // namespace vorn::cmdline
