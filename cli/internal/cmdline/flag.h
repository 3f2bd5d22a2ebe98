#pragma once

#include <string>
#include <vector>

namespace vorn::cmdline {

// Whether a flag belongs to its command only or is inherited by every command below it.
enum class Scope { Local, Persistent };

// One declared flag and what the command line set it to.
class Flag {
 public:
  enum class Kind { String, Bool, StringList };

  Flag(Kind kind, std::string name, char shorthand, std::string defaultValue, std::string usage, Scope scope);

  const std::string& Name() const { return name_; }
  char Shorthand() const { return shorthand_; }  // '\0' when the flag has no one-letter form
  bool IsBool() const { return kind_ == Kind::Bool; }
  bool IsList() const { return kind_ == Kind::StringList; }
  const std::string& DefaultValue() const { return defaultValue_; }
  const std::string& Usage() const { return usage_; }
  Scope GetScope() const { return scope_; }

  const std::string& Value() const { return value_; }  // of a list flag: the last value given
  // Every value a list flag was given, in command-line order; a list flag may be repeated.
  const std::vector<std::string>& Values() const { return values_; }
  bool BoolValue() const { return value_ == "true"; }
  // Set on the command line, even to the default or the empty text.
  bool Changed() const { return changed_; }

  // Takes a value from the command line; a bool flag accepts the usual truth words only. Throws vorn::Error.
  void Set(const std::string& value);

  // "-j, --json" or "--json", as error messages name the flag.
  std::string DisplayName() const;

 private:
  Kind kind_;
  std::string name_;
  char shorthand_;
  std::string defaultValue_;
  std::string usage_;
  Scope scope_;
  std::string value_;
  std::vector<std::string> values_;
  bool changed_ = false;
};

}  // namespace vorn::cmdline
