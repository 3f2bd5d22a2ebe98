// The generated help of a command. Its layout follows the help of common Go command-line tools, which the users
// of this program already know from other tools.
#include <algorithm>
#include <ostream>

#include "internal/cmdline/command.h"
#include "internal/util/text.h"

namespace vorn::cmdline {

namespace {

// The smallest width of the command-name column. Longer child names widen it.
constexpr size_t kMinNamePadding = 11;

std::string_view TrimTrailingSpace(std::string_view text) {
  // Text that is only whitespace gives an empty view.
  const size_t end = text.find_last_not_of(" \t\n\v\f\r");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string PadRight(std::string_view text, size_t width) {
  std::string padded(text);
  // Longer text is kept whole, not cut.
  if (padded.size() < width) padded.append(width - padded.size(), ' ');
  return padded;
}

// One line per flag, "  -e, --env string   usage", with the usages aligned in one column.
std::string FlagUsages(const std::vector<const Flag*>& flags) {
  struct Line {
    std::string names;
    std::string usage;
  };
  std::vector<Line> lines;
  size_t namesWidth = 0;
  for (const Flag* flag : flags) {
    Line line;
    // Flags without a shorthand start with six spaces, so their "--" lines up with "  -e, --":
    // both prefixes are 8 characters.
    line.names = flag->Shorthand() == '\0' ? "      --" + flag->Name()
                                           : std::string("  -") + flag->Shorthand() + ", --" + flag->Name();
    line.usage = flag->Usage();
    if (!flag->IsBool()) {
      // A bool flag shows no type word and no default.
      line.names += flag->IsList() ? " stringArray" : " string";
      if (!flag->DefaultValue().empty()) line.usage += " (default " + util::Quote(flag->DefaultValue()) + ")";
    }
    namesWidth = std::max(namesWidth, line.names.size());
    lines.push_back(std::move(line));
  }
  // The usage column starts three spaces after the widest names. For init, "      --env string" is
  // 18 characters, so every usage starts at column 21.
  const size_t usageColumn = namesWidth + 3;
  std::string text;
  for (const Line& line : lines) {
    text += PadRight(line.names, usageColumn);
    // Usage texts of several lines stay in the usage column.
    for (char c : line.usage) {
      text += c;
      // Each following line of a usage is indented to the usage column.
      if (c == '\n') text.append(usageColumn, ' ');
    }
    text += '\n';
  }
  return text;
}

}  // namespace

void Command::PrintHelp(std::ostream& out) const {
  // The long description is preferred. Trimming keeps the blank line after it exactly one line.
  const std::string_view description = TrimTrailingSpace(long_.empty() ? summary_ : long_);
  if (!description.empty()) out << description << "\n\n";
  // A command with neither a handler nor children prints only its description.
  if (HasHandler() || !children_.empty()) PrintUsage(out);
}

void Command::PrintUsage(std::ostream& out) const {
  const bool hasSubcommands = HasAvailableChildren();

  out << "Usage:";
  if (HasHandler()) out << "\n  " << UseLine();
  if (hasSubcommands) {
    out << "\n  " << CommandPath() << " [command]";
    size_t namePadding = kMinNamePadding;
    // The padding is at least kMinNamePadding wide. PadRight plus the single space puts
    // "completion" (10 characters) two spaces before its summary.
    for (const Child& child : children_) namePadding = std::max(namePadding, child.name.size());
    out << "\n\nAvailable Commands:";
    for (const Command* child : ListedChildren()) {
      out << "\n  " << PadRight(child->Name(), namePadding) << " " << child->Summary();
    }
  }
  if (const auto local = LocalFlags(); !local.empty()) {
    // The trim drops the last newline of FlagUsages, because sections are joined by "\n\n" and
    // closed by the final "\n".
    out << "\n\nFlags:\n" << TrimTrailingSpace(FlagUsages(local));
  }
  if (const auto inherited = InheritedFlags(); !inherited.empty()) {
    out << "\n\nGlobal Flags:\n" << TrimTrailingSpace(FlagUsages(inherited));
  }
  if (hasSubcommands) {
    out << "\n\nUse \"" << CommandPath() << " [command] --help\" for more information about a command.";
  }
  out << "\n";
}

}  // namespace vorn::cmdline
