#include "internal/cmdline/parser.h"

#include <string_view>

#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::cmdline {

namespace {

// Whether the flag word `word` takes the word after it as its value. Unknown flags are assumed to take one: they
// are often flags of a subcommand written before its name ("vorn -e dev secrets list").
bool TakesNextWord(Command& command, std::string_view word) {
  if (word.starts_with("--")) {
    if (word.find('=') != std::string_view::npos) return false;
    const Flag* flag = command.LookupFlag(word.substr(2));
    return flag == nullptr || !flag->IsBool();
  }
  for (size_t i = 1; i < word.size(); ++i) {
    const Flag* flag = command.LookupShorthand(word[i]);
    const bool last = i + 1 == word.size();
    if (flag == nullptr || !flag->IsBool()) return last;  // otherwise the rest of the group is the value
    if (!last && word[i + 1] == '=') return false;
  }
  return false;
}

// Index of the first word that is neither a flag nor a flag's value, before any "--".
std::optional<size_t> FirstCommandWord(Command& command, const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") break;
    if (word.starts_with('-')) {
      if (word.size() > 1 && TakesNextWord(command, word)) ++i;
      continue;
    }
    if (!word.empty()) return i;
  }
  return std::nullopt;
}

// A flag letter in single quotes: the character of the same number as the byte, escaped when it is not
// printable.
std::string QuoteLetter(char letter) {
  const auto code = static_cast<unsigned char>(letter);
  std::string utf8;
  if (code < 0x80) {
    utf8 = std::string(1, letter);
  } else {
    utf8 = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
  }
  std::string inner = util::Quote(utf8);
  inner = inner.substr(1, inner.size() - 2);
  if (inner == "\\\"") inner = "\"";
  if (inner == "'") inner = "\\'";
  return "'" + inner + "'";
}

class FlagParser {
 public:
  FlagParser(Command& command, const std::vector<std::string>& words) : command_(command), words_(words) {}

  std::vector<std::string> Parse() {
    std::vector<std::string> args;
    while (next_ < words_.size()) {
      const std::string& word = words_[next_++];
      if (word.size() < 2 || word[0] != '-') {
        args.push_back(word);
      } else if (word == "--") {
        args.insert(args.end(), words_.begin() + static_cast<std::ptrdiff_t>(next_), words_.end());
        break;
      } else if (word[1] == '-') {
        ParseLong(word);
      } else {
        ParseShortGroup(word);
      }
    }
    return args;
  }

 private:
  // "--name", "--name=value" or "--name value".
  void ParseLong(const std::string& word) {
    const std::string_view body = std::string_view(word).substr(2);
    if (body[0] == '-' || body[0] == '=') throw Error("bad flag syntax: " + word);
    const size_t equals = body.find('=');
    const std::string name(body.substr(0, equals));
    Flag* flag = command_.LookupFlag(name);
    if (flag == nullptr) throw Error("unknown flag: --" + name);
    if (equals != std::string_view::npos) {
      flag->Set(std::string(body.substr(equals + 1)));
    } else if (flag->IsBool()) {
      flag->Set("true");
    } else if (next_ < words_.size()) {
      flag->Set(words_[next_++]);
    } else {
      throw Error("flag needs an argument: " + word);
    }
  }

  // "-abc": bool letters, possibly ending in a letter that takes the rest ("-ovalue", "-o=value") or the next word.
  void ParseShortGroup(const std::string& word) {
    std::string_view letters = std::string_view(word).substr(1);
    while (!letters.empty()) {
      const char letter = letters[0];
      Flag* flag = command_.LookupShorthand(letter);
      if (flag == nullptr) {
        throw Error("unknown shorthand flag: " + QuoteLetter(letter) + " in -" + std::string(letters));
      }
      if (letters.size() > 2 && letters[1] == '=') {
        flag->Set(std::string(letters.substr(2)));
        return;
      }
      if (flag->IsBool()) {
        flag->Set("true");
        letters.remove_prefix(1);
      } else if (letters.size() > 1) {
        flag->Set(std::string(letters.substr(1)));
        return;
      } else if (next_ < words_.size()) {
        flag->Set(words_[next_++]);
        return;
      } else {
        throw Error("flag needs an argument: " + QuoteLetter(letter) + " in -" + std::string(letters));
      }
    }
  }

  Command& command_;
  const std::vector<std::string>& words_;
  size_t next_ = 0;
};

}  // namespace

Invocation FindCommand(Command& root, std::vector<std::string> words) {
  Command* command = &root;
  while (const std::optional<size_t> index = FirstCommandWord(*command, words)) {
    Command* child = command->FindChild(words[*index]);
    if (child == nullptr) break;
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(*index));
    command = child;
  }
  return {command, std::move(words)};
}

std::optional<std::string> UnknownCommandWord(const Invocation& invocation) {
  const Command& command = *invocation.command;
  if (command.Parent() != nullptr || command.HasArgRule() || !command.HasChildren()) return std::nullopt;
  const std::optional<size_t> index = FirstCommandWord(*invocation.command, invocation.words);
  if (!index) return std::nullopt;
  return invocation.words[*index];
}

std::vector<std::string> ParseFlags(Command& command, const std::vector<std::string>& words) {
  return FlagParser(command, words).Parse();
}

}  // namespace vorn::cmdline
