#include "internal/cmdline/command.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::cmdline {

namespace {

// Levenshtein distance over bytes.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = a[i - 1] == b[j - 1] ? diagonal : 1 + std::min({diagonal, above, row[j - 1]});
      diagonal = above;
    }
  }
  return row[b.size()];
}

int Count(const std::vector<std::string>& args) { return static_cast<int>(args.size()); }

void SortByName(std::vector<const Flag*>& flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
}

}  // namespace

ArgRule NoArgs() {
  return [](const Command& command, const std::vector<std::string>& args) {
    if (!args.empty()) {
      throw Error("unknown command " + util::Quote(args[0]) + " for " + util::Quote(command.CommandPath()));
    }
  };
}

ArgRule ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) {
    if (Count(args) != n) {
      throw Error("accepts " + std::to_string(n) + " arg(s), received " + std::to_string(Count(args)));
    }
  };
}

ArgRule MinimumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) {
    if (Count(args) < n) {
      throw Error("requires at least " + std::to_string(n) + " arg(s), only received " + std::to_string(Count(args)));
    }
  };
}

ArgRule RangeArgs(int min, int max) {
  return [min, max](const Command&, const std::vector<std::string>& args) {
    if (Count(args) < min || Count(args) > max) {
      throw Error("accepts between " + std::to_string(min) + " and " + std::to_string(max) + " arg(s), received " +
                  std::to_string(Count(args)));
    }
  };
}

Command::Command(std::string use, std::string summary) : use_(std::move(use)), summary_(std::move(summary)) {
  AddBoolFlag("help", 'h', "help for " + std::string(Name()));
}

Command& Command::Add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  std::string name(child->Name());
  children_.push_back({std::move(name), nullptr, std::move(child)});
  return *children_.back().command;
}

void Command::AddLazily(std::string name, Builder build) {
  children_.push_back({std::move(name), std::move(build), nullptr});
}

Command& Command::Built(Child& child) const {
  if (!child.command) {
    std::unique_ptr<Command> command = child.build();
    if (command->Name() != child.name) {
      throw std::logic_error("the child " + child.name + " of " + std::string(Name()) + " was built as " +
                             std::string(command->Name()));
    }
    command->parent_ = const_cast<Command*>(this);
    child.command = std::move(command);
    child.build = nullptr;
  }
  return *child.command;
}

void Command::SetVersion(std::string version) {
  version_ = std::move(version);
  if (LookupFlag("version") != nullptr) return;
  const char letter = LookupShorthand('v') == nullptr ? 'v' : '\0';  // a program's own -v keeps its letter
  AddBoolFlag("version", letter, "version for " + std::string(Name()));
}

void Command::AddStringFlag(std::string name, char shorthand, std::string defaultValue, std::string usage,
                            Scope scope) {
  AddFlag(Flag(Flag::Kind::String, std::move(name), shorthand, std::move(defaultValue), std::move(usage), scope));
}

void Command::AddBoolFlag(std::string name, char shorthand, std::string usage, Scope scope) {
  AddFlag(Flag(Flag::Kind::Bool, std::move(name), shorthand, "false", std::move(usage), scope));
}

void Command::AddStringListFlag(std::string name, char shorthand, std::string usage, Scope scope) {
  AddFlag(Flag(Flag::Kind::StringList, std::move(name), shorthand, "", std::move(usage), scope));
}

void Command::AddFlag(Flag flag) {
  for (const Flag& own : flags_) {
    // Two flags answering to one word is a mistake in the declaring code, not in the user's input.
    if (own.Name() == flag.Name() || (flag.Shorthand() != '\0' && own.Shorthand() == flag.Shorthand())) {
      throw std::logic_error("flag redefined on " + std::string(Name()) + ": " + flag.Name());
    }
  }
  flags_.push_back(std::move(flag));
}

std::string_view Command::Name() const {
  std::string_view use = use_;
  return use.substr(0, use.find(' '));
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return std::string(Name());
  return parent_->CommandPath() + " " + std::string(Name());
}

std::string Command::UseLine() const {
  std::string line = parent_ == nullptr ? use_ : parent_->CommandPath() + " " + use_;
  // Every command has at least its help flag.
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command* Command::FindChild(std::string_view name) const {
  for (Child& child : children_) {
    if (child.name == name) return &Built(child);
  }
  return nullptr;
}

std::vector<const Command*> Command::ListedChildren() const {
  std::vector<const Command*> listed;
  for (Child& child : children_) {
    const Command& command = Built(child);
    if (command.IsAvailable() || command.Name() == "help") listed.push_back(&command);
  }
  std::sort(listed.begin(), listed.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return listed;
}

bool Command::IsAvailable() const {
  const bool isHelpCommand = parent_ != nullptr && parent_->parent_ == nullptr && Name() == "help";
  if (isHelpCommand) return false;
  return HasHandler() || HasAvailableChildren();
}

bool Command::HasAvailableChildren() const {
  return std::any_of(children_.begin(), children_.end(), [this](Child& child) { return Built(child).IsAvailable(); });
}

std::vector<std::string> Command::SuggestionsFor(std::string_view word) const {
  constexpr size_t kMaxDistance = 2;
  const std::string lowerWord = util::ToLowerASCII(word);
  std::vector<std::string> suggestions;
  for (Child& child : children_) {
    const Command& command = Built(child);
    if (!command.IsAvailable()) continue;
    const std::string lowerName = util::ToLowerASCII(command.Name());
    if (EditDistance(lowerWord, lowerName) <= kMaxDistance || lowerName.starts_with(lowerWord)) {
      suggestions.emplace_back(command.Name());
    }
  }
  return suggestions;
}

const Flag* Command::LookupFlag(std::string_view name) const {
  for (const Command* command = this; command != nullptr; command = command->parent_) {
    for (const Flag& flag : command->flags_) {
      if (flag.Name() == name && (command == this || flag.GetScope() == Scope::Persistent)) return &flag;
    }
  }
  return nullptr;
}

Flag* Command::LookupFlag(std::string_view name) { return const_cast<Flag*>(std::as_const(*this).LookupFlag(name)); }

Flag* Command::LookupShorthand(char letter) {
  for (Command* command = this; command != nullptr; command = command->parent_) {
    for (Flag& flag : command->flags_) {
      if (flag.Shorthand() == letter && (command == this || flag.GetScope() == Scope::Persistent)) return &flag;
    }
  }
  return nullptr;
}

const Flag& Command::DeclaredFlag(std::string_view name) const {
  const Flag* flag = LookupFlag(name);
  if (flag == nullptr) throw Error("flag accessed but not defined: " + std::string(name));
  return *flag;
}

const std::string& Command::StringFlag(std::string_view name) const { return DeclaredFlag(name).Value(); }
bool Command::BoolFlag(std::string_view name) const { return DeclaredFlag(name).BoolValue(); }
const std::vector<std::string>& Command::StringListFlag(std::string_view name) const {
  return DeclaredFlag(name).Values();
}
bool Command::FlagChanged(std::string_view name) const { return DeclaredFlag(name).Changed(); }

std::vector<const Flag*> Command::LocalFlags() const {
  std::vector<const Flag*> local;
  for (const Flag& flag : flags_) local.push_back(&flag);
  SortByName(local);
  return local;
}

std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Flag*> inherited;
  for (const Command* ancestor = parent_; ancestor != nullptr; ancestor = ancestor->parent_) {
    for (const Flag& flag : ancestor->flags_) {
      if (flag.GetScope() == Scope::Persistent && LookupFlag(flag.Name()) == &flag) inherited.push_back(&flag);
    }
  }
  SortByName(inherited);
  return inherited;
}

void Command::Run(const std::vector<std::string>& args) {
  if (argRule_) argRule_(*this, args);
  handler_(*this, args);
}

std::ostream& Command::Out() const {
  const Command* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  return root->out_ != nullptr ? *root->out_ : std::cout;
}

}  // namespace vorn::cmdline
