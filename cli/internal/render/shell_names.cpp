#include "internal/render/shell_names.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace vorn::render {
namespace {

enum Shell : unsigned { kBash = 1, kZsh = 2, kDash = 4, kKsh = 8, kMksh = 16, kBusybox = 32 };

struct SpecialName {
  std::string_view name;
  unsigned shells;
};

// The variables each shell sets or reads itself. `export NAME=...` of one of them fails where the shell keeps it
// read-only (bash's UID, EUID, PPID, SHELLOPTS, BASHOPTS, BASH_VERSINFO; zsh's UID, EUID, PPID, argv, status, ...),
// which stops an eval half-way and, in a POSIX-mode shell, ends it; elsewhere it changes the shell: the prompts run
// their value, PATH, IFS, fpath or ENV change what the next commands do, USERNAME in zsh run as root switches to
// that user, and the counters (RANDOM, SECONDS, LINENO) do not keep what was assigned.
// Sources, one list per shell:
//   bash 5.2:    bash(1) "Shell Variables" (the Bourne and the Bash variables); read-only ones from `readonly -p`
//   zsh 5.9:     zshparam(1) "Parameters Set By The Shell" and "Parameters Used By The Shell", and the special
//                parameters of the zsh/parameter module (`${(k)parameters}` whose type holds "special")
//   dash 0.5.12: dash(1) "Variables" and "Environment"
//   ksh 93u+m:   ksh(1) "Shell Variables"
//   mksh R59c:   mksh(1) "Parameters"
//   busybox 1.35 sh (ash): the variables a fresh shell sets (`busybox sh -c set`) and those its documentation reads
// Sorted by name in byte order, for the binary search below.
constexpr SpecialName kSpecialNames[] = {
    {"ARGC", kZsh}, {"ARGV0", kZsh}, {"BASH", kBash}, {"BASHOPTS", kBash}, {"BASHPID", kBash | kMksh},
    {"BASH_ALIASES", kBash}, {"BASH_ARGC", kBash}, {"BASH_ARGV", kBash}, {"BASH_ARGV0", kBash}, {"BASH_CMDS", kBash},
    {"BASH_COMMAND", kBash}, {"BASH_COMPAT", kBash}, {"BASH_ENV", kBash}, {"BASH_EXECUTION_STRING", kBash},
    {"BASH_LINENO", kBash}, {"BASH_LOADABLES_PATH", kBash}, {"BASH_REMATCH", kBash}, {"BASH_SOURCE", kBash},
    {"BASH_SUBSHELL", kBash}, {"BASH_VERSINFO", kBash}, {"BASH_VERSION", kBash}, {"BASH_XTRACEFD", kBash},
    {"BAUD", kZsh}, {"CDPATH", kBash | kZsh | kDash | kKsh | kMksh | kBusybox}, {"CHILD_MAX", kBash},
    {"COLUMNS", kBash | kZsh | kKsh | kMksh}, {"COMPREPLY", kBash}, {"COMP_CWORD", kBash}, {"COMP_KEY", kBash},
    {"COMP_LINE", kBash}, {"COMP_POINT", kBash}, {"COMP_TYPE", kBash}, {"COMP_WORDBREAKS", kBash},
    {"COMP_WORDS", kBash}, {"COPROC", kBash}, {"CORRECT_IGNORE", kZsh}, {"CORRECT_IGNORE_FILE", kZsh},
    {"CPUTYPE", kZsh}, {"DIRSTACK", kBash}, {"DIRSTACKSIZE", kZsh}, {"EDITOR", kKsh | kMksh}, {"EGID", kZsh},
    {"EMACS", kBash}, {"ENV", kBash | kZsh | kDash | kKsh | kMksh | kBusybox}, {"EPOCHREALTIME", kBash | kMksh},
    {"EPOCHSECONDS", kBash}, {"ERRNO", kZsh}, {"EUID", kBash | kZsh}, {"EXECIGNORE", kBash},
    {"FCEDIT", kBash | kZsh | kKsh | kMksh}, {"FIGNORE", kBash | kZsh}, {"FPATH", kZsh | kKsh},
    {"FUNCNAME", kBash | kBusybox}, {"FUNCNEST", kBash | kZsh}, {"GID", kZsh}, {"GLOBIGNORE", kBash},
    {"GROUPS", kBash}, {"HISTCHARS", kZsh}, {"HISTCMD", kBash | kZsh | kKsh}, {"HISTCONTROL", kBash},
    {"HISTEDIT", kKsh}, {"HISTFILE", kBash | kZsh | kKsh | kMksh | kBusybox}, {"HISTFILESIZE", kBash},
    {"HISTIGNORE", kBash}, {"HISTORY_IGNORE", kZsh}, {"HISTSIZE", kBash | kZsh | kDash | kKsh | kMksh | kBusybox},
    {"HISTTIMEFORMAT", kBash}, {"HOME", kBash | kZsh | kDash | kKsh | kMksh | kBusybox}, {"HOST", kZsh},
    {"HOSTFILE", kBash}, {"HOSTNAME", kBash | kBusybox}, {"HOSTTYPE", kBash},
    {"IFS", kBash | kZsh | kDash | kKsh | kMksh | kBusybox}, {"IGNOREEOF", kBash}, {"INPUTRC", kBash},
    {"INSIDE_EMACS", kBash}, {"JOBMAX", kKsh}, {"KEYBOARD_HACK", kZsh}, {"KEYTIMEOUT", kZsh}, {"KSHEGID", kMksh},
    {"KSHGID", kMksh}, {"KSHUID", kMksh}, {"KSH_VERSION", kKsh | kMksh}, {"LANG", kBash | kZsh | kKsh},
    {"LC_ALL", kBash | kZsh | kKsh}, {"LC_COLLATE", kBash | kZsh | kKsh}, {"LC_CTYPE", kBash | kZsh | kKsh},
    {"LC_MESSAGES", kBash | kZsh}, {"LC_NUMERIC", kBash | kZsh | kKsh}, {"LC_TIME", kBash | kZsh},
    {"LINENO", kBash | kZsh | kDash | kKsh | kMksh | kBusybox}, {"LINES", kBash | kZsh | kKsh | kMksh},
    {"LISTMAX", kZsh}, {"LOGNAME", kZsh}, {"MACHTYPE", kBash | kZsh},
    {"MAIL", kBash | kZsh | kDash | kKsh | kBusybox}, {"MAILCHECK", kBash | kZsh | kDash | kKsh},
    {"MAILPATH", kBash | kZsh | kDash | kKsh | kBusybox}, {"MANPATH", kZsh}, {"MAPFILE", kBash}, {"MATCH", kZsh},
    {"MBEGIN", kZsh}, {"MEND", kZsh}, {"MODULE_PATH", kZsh}, {"NULLCMD", kZsh},
    {"OLDPWD", kBash | kZsh | kDash | kKsh | kMksh | kBusybox},
    {"OPTARG", kBash | kZsh | kDash | kKsh | kMksh | kBusybox}, {"OPTERR", kBash},
    {"OPTIND", kBash | kZsh | kDash | kKsh | kMksh | kBusybox}, {"OSTYPE", kBash | kZsh},
    {"PATH", kBash | kZsh | kDash | kKsh | kMksh | kBusybox}, {"PATHSEP", kMksh}, {"PGRP", kMksh},
    {"PIPESTATUS", kBash | kMksh}, {"POSIXLY_CORRECT", kBash}, {"POSTEDIT", kZsh},
    {"PPID", kBash | kZsh | kDash | kKsh | kMksh | kBusybox}, {"PROMPT", kZsh}, {"PROMPT2", kZsh}, {"PROMPT3", kZsh},
    {"PROMPT4", kZsh}, {"PROMPT_COMMAND", kBash}, {"PROMPT_DIRTRIM", kBash}, {"PROMPT_EOL_MARK", kZsh},
    {"PS0", kBash}, {"PS1", kBash | kZsh | kDash | kKsh | kMksh | kBusybox},
    {"PS2", kBash | kZsh | kDash | kKsh | kMksh | kBusybox}, {"PS3", kBash | kZsh | kKsh | kMksh},
    {"PS4", kBash | kZsh | kDash | kKsh | kMksh | kBusybox}, {"PSVAR", kZsh},
    {"PWD", kBash | kZsh | kDash | kKsh | kMksh | kBusybox}, {"RANDOM", kBash | kZsh | kKsh | kMksh | kBusybox},
    {"READLINE_ARGUMENT", kBash}, {"READLINE_LINE", kBash}, {"READLINE_MARK", kBash}, {"READLINE_POINT", kBash},
    {"READNULLCMD", kZsh}, {"REPLY", kBash | kZsh | kKsh | kMksh}, {"REPORTMEMORY", kZsh}, {"REPORTTIME", kZsh},
    {"RPROMPT", kZsh}, {"RPROMPT2", kZsh}, {"RPS1", kZsh}, {"RPS2", kZsh}, {"SAVEHIST", kZsh},
    {"SECONDS", kBash | kZsh | kKsh | kMksh | kBusybox}, {"SHELL", kBash | kKsh}, {"SHELLOPTS", kBash},
    {"SHLVL", kBash | kZsh | kKsh | kBusybox}, {"SPROMPT", kZsh}, {"SRANDOM", kBash}, {"STTY", kZsh},
    {"TERM", kZsh | kDash}, {"TERMINFO", kZsh}, {"TERMINFO_DIRS", kZsh}, {"TIMEFMT", kZsh}, {"TIMEFORMAT", kBash},
    {"TMOUT", kBash | kZsh | kKsh | kMksh}, {"TMPDIR", kBash | kMksh}, {"TMPPREFIX", kZsh}, {"TMPSUFFIX", kZsh},
    {"TRY_BLOCK_ERROR", kZsh}, {"TRY_BLOCK_INTERRUPT", kZsh}, {"TTY", kZsh}, {"TTYIDLE", kZsh}, {"UID", kBash | kZsh},
    {"USERNAME", kZsh}, {"USER_ID", kMksh}, {"VENDOR", kZsh}, {"VISUAL", kKsh | kMksh}, {"WATCH", kZsh},
    {"WATCHFMT", kZsh}, {"WORDCHARS", kZsh}, {"ZBEEP", kZsh}, {"ZDOTDIR", kZsh}, {"ZLE_LINE_ABORTED", kZsh},
    {"ZLE_REMOVE_SUFFIX_CHARS", kZsh}, {"ZLE_RPROMPT_INDENT", kZsh}, {"ZLE_SPACE_SUFFIX_CHARS", kZsh},
    {"ZSH_ARGZERO", kZsh}, {"ZSH_EVAL_CONTEXT", kZsh}, {"ZSH_EXECUTION_STRING", kZsh}, {"ZSH_NAME", kZsh},
    {"ZSH_PATCHLEVEL", kZsh}, {"ZSH_SCRIPT", kZsh}, {"ZSH_SUBSHELL", kZsh}, {"ZSH_VERSION", kZsh},
    {"_", kBash | kZsh | kKsh}, {"aliases", kZsh}, {"argv", kZsh}, {"auto_resume", kBash}, {"builtins", kZsh},
    {"cdpath", kZsh}, {"commands", kZsh}, {"dirstack", kZsh}, {"dis_aliases", kZsh}, {"dis_builtins", kZsh},
    {"dis_functions", kZsh}, {"dis_functions_source", kZsh}, {"dis_galiases", kZsh}, {"dis_patchars", kZsh},
    {"dis_reswords", kZsh}, {"dis_saliases", kZsh}, {"fignore", kZsh}, {"fpath", kZsh}, {"funcfiletrace", kZsh},
    {"funcsourcetrace", kZsh}, {"funcstack", kZsh}, {"functions", kZsh}, {"functions_source", kZsh},
    {"functrace", kZsh}, {"galiases", kZsh}, {"histchars", kBash | kZsh}, {"history", kZsh}, {"historywords", kZsh},
    {"jobdirs", kZsh}, {"jobstates", kZsh}, {"jobtexts", kZsh}, {"keymaps", kZsh}, {"mailpath", kZsh},
    {"manpath", kZsh}, {"match", kZsh}, {"mbegin", kZsh}, {"mend", kZsh}, {"module_path", kZsh}, {"modules", kZsh},
    {"nameddirs", kZsh}, {"options", kZsh}, {"parameters", kZsh}, {"patchars", kZsh}, {"path", kZsh},
    {"pipestatus", kZsh}, {"prompt", kZsh}, {"psvar", kZsh}, {"reply", kZsh}, {"reswords", kZsh}, {"saliases", kZsh},
    {"signals", kZsh}, {"status", kZsh}, {"termcap", kZsh}, {"terminfo", kZsh}, {"userdirs", kZsh},
    {"usergroups", kZsh}, {"watch", kZsh}, {"widgets", kZsh}, {"zsh_eval_context", kZsh},
    {"zsh_scheduled_events", kZsh},
};
static_assert(std::ranges::is_sorted(kSpecialNames, {}, &SpecialName::name));

// "bash sets or reads itself", "bash and zsh set or read themselves".
std::string WhoSetsOrReads(unsigned shells) {
  static constexpr std::array<std::pair<Shell, std::string_view>, 6> kNames = {
      {{kBash, "bash"}, {kZsh, "zsh"}, {kDash, "dash"}, {kKsh, "ksh"}, {kMksh, "mksh"}, {kBusybox, "busybox sh"}}};
  std::vector<std::string_view> names;
  for (const auto& [shell, name] : kNames) {
    if (shells & shell) names.push_back(name);
  }
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    list += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return list + (names.size() == 1 ? " sets or reads itself" : " set or read themselves");
}

}  // namespace

std::optional<std::string> SpecialShellVariable(std::string_view name) {
  const auto* const found = std::ranges::lower_bound(kSpecialNames, name, {}, &SpecialName::name);
  if (found == std::end(kSpecialNames) || found->name != name) return std::nullopt;
  return "a variable that " + WhoSetsOrReads(found->shells);
}

}  // namespace vorn::render
