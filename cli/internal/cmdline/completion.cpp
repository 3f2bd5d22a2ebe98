/*
 * Generates static completion scripts for bash, zsh, fish and PowerShell from a command tree, and
 * builds the completion command whose children print them. Each writer flattens the tree with
 * CollectCommands into one CommandInfo per command, root first and depth first. It writes a table
 * keyed by command path, holding subcommand names, flag words and value-taking flag words quoted
 * for its shell. Then it appends a fixed template filled by Fill. At completion time the template
 * follows known subcommands through the words before the cursor, skips the word after a value
 * flag, and offers the reached path's subcommands or flags.
 */
#include "internal/cmdline/completion.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <ostream>
#include <utility>

namespace vorn::cmdline {

namespace {

// What a script knows about one command of the tree.
struct CommandInfo {
  // The key every generated table is looked up by. For the root it is the program name alone.
  std::string path;                         // "vorn secrets"
  std::vector<const Command*> subcommands;  // sorted by name
  // Local flags come first and inherited ones after them, which fixes the order in which flags are
  // offered.
  std::vector<const Flag*> flags;           // own and inherited
};

// The walk is preorder, so a parent's entry precedes its children's. Going through ListedChildren
// builds lazy children, so collecting constructs the whole tree, help and completion included.
void Collect(const Command& command, std::vector<CommandInfo>& infos) {
  CommandInfo info{command.CommandPath(), command.ListedChildren(), command.LocalFlags()};
  for (const Flag* flag : command.InheritedFlags()) info.flags.push_back(flag);
  infos.push_back(info);
  for (const Command* child : info.subcommands) Collect(*child, infos);
}

std::vector<CommandInfo> CollectCommands(const Command& root) {
  std::vector<CommandInfo> infos;
  Collect(root, infos);
  return infos;
}

// "--name" and, when there is one, "-x".
std::vector<std::string> FlagWords(const Flag& flag) {
  std::vector<std::string> words = {"--" + flag.Name()};
  // A flag without a letter has '\0' as shorthand and gets only its long word. A flag env with
  // letter e gives --env, -e.
  if (flag.Shorthand() != '\0') words.push_back(std::string("-") + flag.Shorthand());
  return words;
}

std::vector<std::string> WordsOf(const std::vector<const Flag*>& flags) {
  std::vector<std::string> words;
  for (const Flag* flag : flags) {
    for (std::string& word : FlagWords(*flag)) words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::string> AllFlagWords(const CommandInfo& info) { return WordsOf(info.flags); }

// The flag words after which the next word is a value.
std::vector<std::string> ValueFlagWords(const CommandInfo& info) {
  std::vector<const Flag*> valueFlags;
  // Bool flags take no separate value, so only the words of the remaining flags make a script skip
  // the next word.
  std::copy_if(info.flags.begin(), info.flags.end(), std::back_inserter(valueFlags),
               [](const Flag* flag) { return !flag->IsBool(); });
  return WordsOf(valueFlags);
}

std::vector<std::string> SubcommandNames(const CommandInfo& info) {
  std::vector<std::string> names;
  for (const Command* command : info.subcommands) names.emplace_back(command->Name());
  return names;
}

// Without a newline, find gives npos and substr keeps the whole text.
std::string_view FirstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

// The program name reduced to characters every shell accepts in a function name.
std::string Identifier(std::string_view program) {
  std::string id(program);
  for (char& c : id) {
    // The cast keeps bytes above 127 from reaching isalnum as negative values. my-app becomes
    // my_app.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return id;
}

// A single-quoted word for bash and zsh.
std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  // Inside single quotes only the quote itself is special, so each quote closes the word, adds an
  // escaped quote and reopens: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A single-quoted word for fish, where backslash and quote are escaped inside the quotes.
std::string FishQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    // a'b becomes 'a\'b'.
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// A single-quoted PowerShell string. PowerShell also ends such strings at the typographic single quotes, so
// those are doubled like the plain one.
std::string PowerShellQuote(std::string_view text) {
  constexpr std::string_view kQuotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string quoted = "'";
  while (!text.empty()) {
    // The multi-byte quotes are matched whole before falling back to a single byte, so they are
    // copied and doubled as a unit.
    const auto* quote =
        std::find_if(std::begin(kQuotes), std::end(kQuotes), [&](std::string_view q) { return text.starts_with(q); });
    // Any other byte is copied alone, so other multi-byte characters pass through unchanged, one
    // byte per step.
    const std::string_view piece = text.substr(0, quote != std::end(kQuotes) ? quote->size() : 1);
    quoted += piece;
    // Doubling keeps a quote inside the string: it's becomes 'it''s'.
    if (quote != std::end(kQuotes)) quoted += piece;
    text.remove_prefix(piece.size());
  }
  return quoted + "'";
}

// The quote function is one of the three quoting functions above. Word order is kept.
std::vector<std::string> Quoted(const std::vector<std::string>& words, std::string (*quote)(std::string_view)) {
  std::vector<std::string> quoted;
  quoted.reserve(words.size());
  for (const std::string& word : words) quoted.push_back(quote(word));
  return quoted;
}

std::string Join(const std::vector<std::string>& words, std::string_view separator = " ") {
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += separator;
    joined += words[i];
  }
  return joined;
}

// Replaces the placeholders of a script template: @NAME@ (the program), @QNAME@ (the program quoted for the
// shell) and @ID@ (the program as part of function names).
std::string Fill(std::string_view script, std::string_view program, std::string_view quotedProgram) {
  const std::pair<std::string_view, std::string> replacements[] = {
      {"@QNAME@", std::string(quotedProgram)}, {"@NAME@", std::string(program)}, {"@ID@", Identifier(program)}};
  std::string filled;
  // The scan runs left to right and inserted values are never rescanned, so a program name that
  // contains a placeholder stays literal. With my-app, __@ID@_complete becomes __my_app_complete.
  for (size_t i = 0; i < script.size();) {
    bool replaced = false;
    for (const auto& [placeholder, value] : replacements) {
      if (script.substr(i, placeholder.size()) == placeholder) {
        filled += value;
        i += placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) filled += script[i++];
  }
  return filled;
}

// The bash entry point. It declares subcommands, flags and value_flags local, so through bash's
// dynamic scoping the generated __@ID@_command_info fills this call's copies. A known subcommand
// extends cmd_path, a value flag makes the next word skipped, and -- stops. For secrets --env =
// dev list --j, the = and dev are skipped, list is followed and --json is offered. With -o
// default, an empty COMPREPLY falls back to bash's default completion.
constexpr std::string_view kBashMain = R"(
__@ID@_contains() {
    local item="$1" candidate
    shift
    for candidate; do
        [[ $candidate == "$item" ]] && return 0
    done
    return 1
}

__@ID@_complete() {
    local cur="${COMP_WORDS[COMP_CWORD]}" cmd_path=@QNAME@ word candidate i skip_value=0
    local -a subcommands flags value_flags candidates
    COMPREPLY=()
    __@ID@_command_info "$cmd_path"
    for ((i = 1; i < COMP_CWORD; i++)); do
        word="${COMP_WORDS[i]}"
        if [[ $word == "=" && ${COMP_WORDS[i - 1]} == -* ]]; then
            # bash splits "--flag=value" at the "=": the word after it is the value
            skip_value=1
            continue
        fi
        if ((skip_value)); then
            skip_value=0
            continue
        fi
        case "$word" in
            --) return 0 ;;
            -*) __@ID@_contains "$word" "${value_flags[@]}" && skip_value=1 ;;
            *)
                if __@ID@_contains "$word" "${subcommands[@]}"; then
                    cmd_path+=" $word"
                    __@ID@_command_info "$cmd_path"
                fi
                ;;
        esac
    done
    # Values of flags are left to the default completion.
    if ((skip_value)) || [[ $cur == "=" ]]; then
        return 0
    fi
    if [[ $cur == -* ]]; then
        candidates=("${flags[@]}")
    else
        candidates=("${subcommands[@]}")
    fi
    for candidate in "${candidates[@]}"; do
        [[ $candidate == "$cur"* ]] && COMPREPLY+=("$candidate")
    done
    return 0
}

complete -o default -F __@ID@_complete @QNAME@
)";

// The zsh completion function. words is 1-based with the program at 1, so the walk starts at 2.
// Entries in subcommands are name:description for _describe, so names strips the descriptions
// before the exact (Ie) search. zsh leaves --env=dev as one word, which matches neither a value
// flag nor a subcommand and is passed over.
constexpr std::string_view kZshMain = R"(
_@ID@() {
    local -a subcommands flags value_flags names
    local cmd_path=@QNAME@ word
    integer i skip_value=0
    __@ID@_command_info $cmd_path
    for ((i = 2; i < CURRENT; i++)); do
        word=${words[i]}
        if ((skip_value)); then
            skip_value=0
            continue
        fi
        case $word in
            (--) _files; return ;;
            (-*) ((${value_flags[(Ie)$word]})) && skip_value=1 ;;
            (*)
                names=(${subcommands%%:*})
                if ((${names[(Ie)$word]})); then
                    cmd_path+=" $word"
                    __@ID@_command_info $cmd_path
                fi
                ;;
        esac
    done
    if ((skip_value)); then
        _files
    elif [[ ${words[CURRENT]} == -* ]]; then
        _describe -t flags flag flags
    elif ((${#subcommands})); then
        _describe -t commands command subcommands
    else
        _files
    fi
}

# Complete at once when zsh autoloads this file as the function _@ID@; stay quiet when it is sourced.
if [[ $funcstack[1] == _@ID@ ]]; then
    _@ID@ "$@"
fi
)";

// __@ID@_command_path replays the tokens before the cursor, the program dropped, against the
// generated __@ID@_subcommands and __@ID@_value_flags lookups. It then prints the path reached. On
// -- it prints nothing and fails, so __@ID@_at matches no path and no completion applies. Each
// complete line is conditioned on __@ID@_at for its own path.
constexpr std::string_view kFishMain = R"(
function __@ID@_command_path --description 'The command named before the cursor'
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l cmd_path @QNAME@
    set -l skip_value 0
    for token in $tokens
        if test $skip_value = 1
            set skip_value 0
            continue
        end
        switch $token
            case '--'
                return 1
            case '-*'
                contains -- $token (__@ID@_value_flags $cmd_path); and set skip_value 1
            case '*'
                contains -- $token (__@ID@_subcommands $cmd_path); and set cmd_path "$cmd_path $token"
        end
    end
    echo $cmd_path
end

function __@ID@_at --argument-names cmd_path
    set -l current (__@ID@_command_path)
    test "$current" = "$cmd_path"
end
)";

// The rest of the script block that WritePowerShellCompletion opens after the $commands table,
// which is keyed by path. The last brace closes that block. Only elements ending before the cursor
// are walked, the program skipped. Names are matched case-sensitively.
constexpr std::string_view kPowerShellMain = R"(
    $cmdPath = @QNAME@
    $skipValue = $false
    $before = @($commandAst.CommandElements | Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |
        ForEach-Object { $_.ToString() })
    foreach ($word in ($before | Select-Object -Skip 1)) {
        if ($skipValue) { $skipValue = $false; continue }
        if ($word -eq '--') { return }
        if ($word.StartsWith('-')) {
            if ($commands[$cmdPath].ValueFlags -contains $word) { $skipValue = $true }
            continue
        }
        foreach ($sub in $commands[$cmdPath].Subcommands) {
            if ($sub.Name -ceq $word) { $cmdPath = "$cmdPath $word"; break }
        }
    }
    if ($skipValue) { return }
    $info = $commands[$cmdPath]
    $candidates = if ($wordToComplete.StartsWith('-')) { $info.Flags } else { $info.Subcommands }
    foreach ($candidate in $candidates) {
        if ($candidate.Name.StartsWith($wordToComplete, [System.StringComparison]::Ordinal)) {
            [System.Management.Automation.CompletionResult]::new(
                $candidate.Name, $candidate.Name, 'ParameterValue', $candidate.Description)
        }
    }
}
)";

// A fish function that prints the words `words_of` gives for the command path passed to it.
void WriteFishLookup(std::ostream& out, const std::string& function, const std::vector<CommandInfo>& infos,
                     std::vector<std::string> (*wordsOf)(const CommandInfo&)) {
  // Each path becomes a case that prints one word per line, which command substitution turns into
  // the list that contains tests.
  out << "\nfunction " << function << " --argument-names cmd_path\n    switch $cmd_path\n";
  for (const CommandInfo& info : infos) {
    const std::vector<std::string> words = wordsOf(info);
    // A path with no words gets no case, so the switch prints nothing and contains finds no match.
    if (words.empty()) continue;
    out << "        case " << FishQuote(info.path) << "\n"
        << "            printf '%s\\n' " << Join(Quoted(words, FishQuote)) << "\n";
  }
  out << "    end\nend\n";
}

// zsh's _describe entries "name:description", the colon in names escaped.
std::string ZshEntry(std::string_view name, std::string_view description) {
  std::string entry;
  for (char c : name) {
    // _describe splits an entry at the first unescaped colon, so colons are escaped in the name
    // only.
    if (c == ':') entry += '\\';
    entry += c;
  }
  // Quoting the whole entry keeps it one array element.
  return ShellQuote(entry + ":" + std::string(FirstLine(description)));
}

std::string PowerShellEntry(std::string_view name, std::string_view description) {
  // A completion tooltip must not be empty.
  const std::string_view tooltip = description.empty() ? name : FirstLine(description);
  return "[pscustomobject]@{ Name = " + PowerShellQuote(name) + "; Description = " + PowerShellQuote(tooltip) + " }";
}

}  // namespace

// __@ID@_command_info gets one case arm per command path, followed by the filled template.
// Patterns are shell-quoted so that paths with spaces match literally.
void WriteBashCompletion(const Command& root, std::ostream& out) {
  const std::string program(root.Name());
  const std::string id = Identifier(program);
  out << "# bash completion for " << program << "\n"
      << "# Load it with: source <(" << program << " completion bash)\n\n"
      << "__" << id << "_command_info() {\n"
      << "    subcommands=()\n    flags=()\n    value_flags=()\n"
      << "    case \"$1\" in\n";
  for (const CommandInfo& info : CollectCommands(root)) {
    out << "        " << ShellQuote(info.path) << ")\n"
        << "            subcommands=(" << Join(Quoted(SubcommandNames(info), ShellQuote)) << ")\n"
        << "            flags=(" << Join(Quoted(AllFlagWords(info), ShellQuote)) << ")\n"
        << "            value_flags=(" << Join(Quoted(ValueFlagWords(info), ShellQuote)) << ")\n"
        << "            ;;\n";
  }
  out << "    esac\n}\n" << Fill(kBashMain, program, ShellQuote(program));
}

void WriteZshCompletion(const Command& root, std::ostream& out) {
  const std::string program(root.Name());
  const std::string id = Identifier(program);
  // The #compdef first line lets compinit autoload the file from fpath. The compdef call registers
  // the function when the file is sourced instead.
  out << "#compdef " << program << "\n"
      << "compdef _" << id << " " << ShellQuote(program) << "\n\n"
      << "# zsh completion for " << program << "\n"
      << "# Load it with: source <(" << program << " completion zsh)\n\n"
      << "__" << id << "_command_info() {\n"
      << "    subcommands=()\n    flags=()\n    value_flags=()\n"
      << "    case $1 in\n";
  for (const CommandInfo& info : CollectCommands(root)) {
    std::vector<std::string> subcommands;
    // Subcommands carry the first line of their summary. Each flag word, long and short, carries
    // the flag's usage.
    for (const Command* sub : info.subcommands) subcommands.push_back(ZshEntry(sub->Name(), sub->Summary()));
    std::vector<std::string> flags;
    for (const Flag* flag : info.flags) {
      for (const std::string& word : FlagWords(*flag)) flags.push_back(ZshEntry(word, flag->Usage()));
    }
    out << "        (" << ShellQuote(info.path) << ")\n"
        << "            subcommands=(" << Join(subcommands) << ")\n"
        << "            flags=(" << Join(flags) << ")\n"
        << "            value_flags=(" << Join(Quoted(ValueFlagWords(info), ShellQuote)) << ")\n"
        << "            ;;\n";
  }
  out << "    esac\n}\n" << Fill(kZshMain, program, ShellQuote(program));
}

void WriteFishCompletion(const Command& root, std::ostream& out) {
  const std::string program(root.Name());
  const std::string id = Identifier(program);
  const std::vector<CommandInfo> infos = CollectCommands(root);
  out << "# fish completion for " << program << "\n"
      << "# Load it with: " << program << " completion fish | source\n";

  WriteFishLookup(out, "__" + id + "_subcommands", infos, SubcommandNames);
  WriteFishLookup(out, "__" + id + "_value_flags", infos, ValueFlagWords);
  out << Fill(kFishMain, program, FishQuote(program)) << "\n";

  const std::string complete = "complete -c " + FishQuote(program);
  for (const CommandInfo& info : infos) {
    // The path is fish-quoted inside the condition, and the condition is quoted again, so
    // __@ID@_at receives the path as a single argument.
    const std::string condition = " -n " + FishQuote("__" + id + "_at " + FishQuote(info.path));
    for (const Command* sub : info.subcommands) {
      // -f keeps file names out of the candidates offered beside subcommands.
      out << complete << condition << " -f -a " << FishQuote(sub->Name()) << " -d "
          << FishQuote(FirstLine(sub->Summary())) << "\n";
    }
    for (const Flag* flag : info.flags) {
      out << complete << condition;
      if (flag->Shorthand() != '\0') out << " -s " << FishQuote(std::string(1, flag->Shorthand()));
      // -r marks a flag that needs a value.
      out << " -l " << FishQuote(flag->Name()) << (flag->IsBool() ? "" : " -r") << " -d "
          << FishQuote(FirstLine(flag->Usage())) << "\n";
    }
  }
}

void WritePowerShellCompletion(const Command& root, std::ostream& out) {
  const std::string program(root.Name());
  out << "# powershell completion for " << program << "\n"
      << "# Load it with: " << program << " completion powershell | Out-String | Invoke-Expression\n\n"
      << "Register-ArgumentCompleter -Native -CommandName " << PowerShellQuote(program) << " -ScriptBlock {\n"
      << "    param($wordToComplete, $commandAst, $cursorPosition)\n\n"
      << "    $commands = @{\n";
  for (const CommandInfo& info : CollectCommands(root)) {
    out << "        " << PowerShellQuote(info.path) << " = @{\n            Subcommands = @(\n";
    for (const Command* sub : info.subcommands) {
      out << "                " << PowerShellEntry(sub->Name(), sub->Summary()) << "\n";
    }
    out << "            )\n            Flags = @(\n";
    for (const Flag* flag : info.flags) {
      for (const std::string& word : FlagWords(*flag)) {
        out << "                " << PowerShellEntry(word, flag->Usage()) << "\n";
      }
    }
    // A comma-separated array that the template tests with -contains.
    out << "            )\n            ValueFlags = @(" << Join(Quoted(ValueFlagWords(info), PowerShellQuote), ", ")
        << ")\n        }\n";
  }
  out << "    }\n" << Fill(kPowerShellMain, program, PowerShellQuote(program));
}

std::unique_ptr<Command> NewCompletionCommand(std::string_view program) {
  struct Shell {
    std::string_view name;
    void (*write)(const Command&, std::ostream&);
    std::string_view howToLoad;
  };
  // Each shell's writer and loading instructions. @NAME@ is filled with the plain program name
  // when the help texts are built below.
  const Shell shells[] = {
      {"bash", WriteBashCompletion,
       "To load completions in your current shell session:\n\n\tsource <(@NAME@ completion bash)\n\n"
       "To load them in every new session, add that line to your ~/.bashrc."},
      {"zsh", WriteZshCompletion,
       "To load completions in your current shell session:\n\n\tsource <(@NAME@ completion zsh)\n\n"
       "To load them in every new session, save the script as _@NAME@ in a folder of your $fpath:\n\n"
       "\t@NAME@ completion zsh > \"${fpath[1]}/_@NAME@\"\n\n"
       "Completion must be enabled in zsh (autoload -U compinit; compinit in your ~/.zshrc)."},
      {"fish", WriteFishCompletion,
       "To load completions in your current shell session:\n\n\t@NAME@ completion fish | source\n\n"
       "To load them in every new session:\n\n\t@NAME@ completion fish > ~/.config/fish/completions/@NAME@.fish"},
      {"powershell", WritePowerShellCompletion,
       "To load completions in your current shell session:\n\n"
       "\t@NAME@ completion powershell | Out-String | Invoke-Expression\n\n"
       "To load them in every new session, add the output of the above command to your PowerShell profile."},
  };

  auto completion =
      std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell");
  completion->SetLong(
      Fill("Generate the autocompletion script of @NAME@ for one of the shells below.\n"
           "The help of each shell's command tells how to load its script.",
           program, program));
  for (const Shell& shell : shells) {
    auto& child = completion->Add(std::make_unique<Command>(
        std::string(shell.name), "Generate the autocompletion script for " + std::string(shell.name)));
    child.SetLong(Fill("Generate the autocompletion script for the " + std::string(shell.name) + " shell.\n\n" +
                           std::string(shell.howToLoad),
                       program, program));
    child.SetArgs(NoArgs());
    child.SetHandler([write = shell.write](Command& self, const std::vector<std::string>&) {
      // The root is found at run time by climbing Parent, so the script covers the whole tree the
      // completion command is attached to. The script goes to the running command's Out, which the
      // tests redirect with SetOut on the root.
      const Command* root = &self;
      while (root->Parent() != nullptr) root = root->Parent();
      write(*root, self.Out());
    });
  }
  return completion;
}

}  // namespace vorn::cmdline
