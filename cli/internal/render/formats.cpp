#include <algorithm>
#include <optional>

#include "internal/render/render.h"
#include "internal/render/shell_names.h"
#include "internal/util/json.h"
#include "internal/util/text.h"

namespace vorn::render {
namespace {

// JSON and YAML texts are Unicode: a byte that is no UTF-8 would come back as U+FFFD.
constexpr const char* kNotUTF8 = "not valid UTF-8";

// One object of names to values, keys sorted, in the layout of every JSON document we print.
Rendered FormatJSON(const Secrets& secrets) {
  Rendered out;
  util::OrderedJSON doc = util::OrderedJSON::object();
  for (const auto& [name, value] : secrets) {
    if (util::IsValidUTF8(name) && util::IsValidUTF8(value)) {
      doc[name] = value;
    } else {
      out.skipped.push_back({name, kNotUTF8});
    }
  }
  out.text = util::DumpJSON(doc, 2) + "\n";
  return out;
}

// Readers take a key for an implicit one only when its ':' comes at most 1024 characters after the key's start
// (PyYAML counts code points, JavaScript readers UTF-16 units); a longer one must be an explicit `? key`.
bool FitsImplicitKey(std::string_view quotedKey) {
  size_t units = 0;
  while (!quotedKey.empty()) {
    const util::Rune r = util::DecodeRune(quotedKey);
    units += r.value >= 0x10000 ? 2 : 1;
    quotedKey.remove_prefix(r.size);
  }
  return units <= 1024;
}

// One mapping, keys sorted, every key and value a double-quoted scalar.
Rendered FormatYAML(const Secrets& secrets) {
  Rendered out;
  for (const auto& [name, value] : secrets) {
    if (util::IsValidUTF8(name) && util::IsValidUTF8(value)) {
      const std::string key = util::QuoteYAML(name);
      out.text += (FitsImplicitKey(key) ? key : "? " + key + "\n") + ": " + util::QuoteYAML(value) + "\n";
    } else {
      out.skipped.push_back({name, kNotUTF8});
    }
  }
  if (out.text.empty()) out.text = "{}\n";
  return out;
}

bool IsShellName(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  return !name.empty() && letter(name[0]) &&
         std::ranges::all_of(name, [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// `export NAME='value'` lines for eval in any POSIX shell. Inside single quotes every byte is literal, so a single
// quote is the only one to escape: close the quotes, add an escaped quote, reopen them.
Rendered FormatShell(const Secrets& secrets) {
  Rendered out;
  for (const auto& [name, value] : secrets) {
    if (!IsShellName(name)) {
      out.skipped.push_back({name, "not a shell variable name"});
    } else if (std::optional<std::string> special = SpecialShellVariable(name)) {
      out.skipped.push_back({name, std::move(*special)});
    } else if (value.find('\0') != std::string::npos) {
      out.skipped.push_back({name, "a shell variable cannot hold a NUL byte"});
    } else {
      std::string line = "export " + name + "='";
      for (char c : value) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
      out.text += line + "'\n";
    }
  }
  return out;
}

bool HoldsUnicodeSpace(std::string_view text) {
  while (!text.empty()) {
    const util::Rune r = util::DecodeRune(text);
    if (util::IsUnicodeSpace(r.value)) return true;
    text.remove_prefix(r.size);
  }
  return false;
}

// Why docker's env-file reader would not read `name` back as itself. It drops white space at the start of a line,
// refuses names holding a blank and files that are not UTF-8, takes a line beginning with '#' as a comment, and
// drops a byte-order mark at the start of the file.
std::optional<std::string> DockerNameProblem(const std::string& name) {
  if (name.empty()) return "empty name";
  if (!util::IsValidUTF8(name)) return kNotUTF8;
  if (name.starts_with('#')) return "the name would read back as a comment";
  if (name.starts_with("\xEF\xBB\xBF")) return "an env-file name cannot begin with a byte-order mark";
  if (name.find_first_of(std::string_view("=\0", 2)) != std::string::npos || HoldsUnicodeSpace(name)) {
    return "an env-file name cannot hold '=', white space or a NUL byte";
  }
  return std::nullopt;
}

std::optional<std::string> DockerValueProblem(const std::string& value) {
  if (value.find_first_of("\n\r") != std::string::npos) return "an env-file value cannot hold a line break";
  if (value.find('\0') != std::string::npos) return "an environment variable cannot hold a NUL byte";
  if (!util::IsValidUTF8(value)) return kNotUTF8;
  return std::nullopt;
}

// Docker reads the file line by line into a 64 KiB buffer and refuses the whole file when a line and its line feed
// do not fit.
constexpr size_t kDockerMaxLine = 65535;

// NAME=value lines as `docker run --env-file` reads them: the rest of the line is the value, taken literally.
Rendered FormatDocker(const Secrets& secrets) {
  Rendered out;
  for (const auto& [name, value] : secrets) {
    std::optional<std::string> problem = DockerNameProblem(name);
    if (!problem) problem = DockerValueProblem(value);
    if (!problem && name.size() + 1 + value.size() > kDockerMaxLine) {
      problem = "the line is longer than docker's 65535-byte limit";
    }
    if (problem) {
      out.skipped.push_back({name, std::move(*problem)});
    } else {
      out.text += name + "=" + value + "\n";
    }
  }
  return out;
}

}  // namespace

std::optional<Format> ParseFormat(std::string_view name) {
  if (name == "dotenv") return Format::kDotenv;
  if (name == "json") return Format::kJSON;
  if (name == "yaml") return Format::kYAML;
  if (name == "shell") return Format::kShell;
  if (name == "docker") return Format::kDocker;
  return std::nullopt;
}

Rendered Render(Format format, const Secrets& secrets) {
  switch (format) {
    case Format::kDotenv: return FormatDotenv(secrets);
    case Format::kJSON: return FormatJSON(secrets);
    case Format::kYAML: return FormatYAML(secrets);
    case Format::kShell: return FormatShell(secrets);
    case Format::kDocker: return FormatDocker(secrets);
  }
  return {};
}

}  // namespace vorn::render
