#include <optional>
#include <variant>

#include "internal/envfile/parser.h"
#include "internal/render/foreign_dotenv.h"
#include "internal/render/render.h"
#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::render {
namespace {

std::string ClassicForm(const std::string& value) {
  if (value.find_first_of(" \t\n\"$") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string SingleQuoted(const std::string& value) { return "'" + value + "'"; }

std::string EscapedDoubleQuoted(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      case '$': quoted += "\\$"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      default: quoted += c;
    }
  }
  return quoted + "\"";
}

// Whether vorn's reader reads `line` as exactly the one variable `name` set to `value`.
bool ReadsBackAs(const std::string& line, const std::string& name, const std::string& value) {
  try {
    const std::map<std::string, std::string> vars = envfile::Parse(line);
    return vars.size() == 1 && vars.begin()->first == name && vars.begin()->second == value;
  } catch (const Error&) {
    return false;
  }
}

// Why `name` cannot stand at the start of a line, or nothing when the reader reads it as itself. How a name reads
// does not depend on the value behind it, since the name ends at the first separator.
std::optional<std::string> NameProblem(const std::string& name) {
  if (name.empty()) return "empty name";
  try {
    const std::map<std::string, std::string> vars = envfile::Parse(name + "=\n");
    if (vars.size() == 1 && vars.begin()->first == name) return std::nullopt;
    if (vars.empty()) return "the name would read back as a comment";
    std::string names;
    for (const auto& [read, _] : vars) names += (names.empty() ? "" : " and ") + util::Quote(read);
    return "the name would read back as " + names;
  } catch (const Error& e) {
    return e.what();
  }
}

// The value as it is, for the values that end in a backslash: the reader takes any quote behind a backslash for an
// escaped one, so no quoted form can close after it (`C:\Program Files\`).
std::string Unquoted(const std::string& value) { return value; }

// How a reader other than vorn's reads the line of one secret: exactly; with its value changed or lost; or with
// names or lines that are not its own (a carriage return in a name ends a line for it, an unclosed quote runs into
// the next lines), which would change other secrets.
enum class Reading { kExact, kMisread, kStray };

Reading Judge(const std::optional<ForeignReading>& reading, const std::string& name, const std::string& value) {
  if (!reading || reading->openEnded) return Reading::kStray;
  for (const auto& [readName, readValue] : reading->vars) {
    if (readName != name) return Reading::kStray;
  }
  return reading->vars.size() == 1 && reading->vars.begin()->second == value ? Reading::kExact : Reading::kMisread;
}

struct Line {
  std::string text;
  std::string misreading;  // which readers read the value differently; empty when every reader reads it exactly
};

// The line of `name` in one form: nothing when vorn's reader does not read it back exactly; `stray` when another
// reader would read a different secret from it.
struct Judged {
  std::optional<Line> line;
  bool stray = false;
};

Judged JudgeLine(const std::string& name, const std::string& value, const std::string& form) {
  std::string text = name + "=" + form + "\n";
  if (!ReadsBackAs(text, name, value)) return {};
  const Reading python = Judge(ReadLikePythonDotenv(text), name, value);
  const Reading node = Judge(ReadLikeNodeDotenv(text), name, value);
  if (python == Reading::kStray || node == Reading::kStray) return {std::nullopt, true};
  std::string misreading = python == Reading::kExact && node == Reading::kExact ? ""
                           : python == Reading::kExact                          ? "Node's dotenv reads it differently"
                           : node == Reading::kExact                            ? "python-dotenv reads it differently"
                                                     : "python-dotenv and Node's dotenv read it differently";
  return {Line{std::move(text), std::move(misreading)}};
}

// The first form of the value that every reader reads back exactly on the line of `name`, else the first that
// vorn's reader does, else why there is none. A reference such as $NAME reads as empty where no statement precedes
// it, so a form that passes here holds none and reads the same anywhere in the file.
std::variant<Line, std::string> ReadableLine(const std::string& name, const std::string& value) {
  std::optional<Line> vornOnly;
  bool stray = false;
  for (const auto form : {ClassicForm, SingleQuoted, EscapedDoubleQuoted, Unquoted}) {
    Judged judged = JudgeLine(name, value, form(value));
    if (judged.line && judged.line->misreading.empty()) return std::move(*judged.line);
    if (judged.line && !vornOnly) vornOnly = std::move(judged.line);
    stray = stray || judged.stray;
  }
  if (vornOnly) return std::move(*vornOnly);
  if (stray) return "python-dotenv or Node's dotenv would read other secrets from the line";
  return "no quoting of the value reads back exactly";
}

}  // namespace

Rendered FormatDotenv(const Secrets& secrets) {
  Rendered out;
  for (const auto& [name, value] : secrets) {  // std::map: byte order of the names
    if (std::optional<std::string> problem = NameProblem(name)) {
      out.skipped.push_back({name, std::move(*problem)});
    } else if (!util::IsValidUTF8(name) || !util::IsValidUTF8(value)) {
      out.skipped.push_back({name, "not valid UTF-8, which python-dotenv refuses in any file"});
    } else if (auto line = ReadableLine(name, value); std::holds_alternative<Line>(line)) {
      out.text += std::get<Line>(line).text;
      if (!std::get<Line>(line).misreading.empty()) out.caveats.push_back({name, std::get<Line>(line).misreading});
    } else {
      out.skipped.push_back({name, std::move(std::get<std::string>(line))});
    }
  }
  return out;
}

}  // namespace vorn::render
