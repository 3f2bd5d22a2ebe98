#include <optional>

#include "internal/envfile/parser.h"
#include "internal/render/foreign_dotenv.h"
#include "internal/render/render.h"
#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::render {
namespace {

std::string classicForm(const std::string& value) {
  if (value.find_first_of(" \t\n\"$") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string singleQuoted(const std::string& value) { return "'" + value + "'"; }

std::string escapedDoubleQuoted(const std::string& value) {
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
bool readsBackAs(const std::string& line, const std::string& name, const std::string& value) {
  try {
    const std::map<std::string, std::string> vars = envfile::Parse(line);
    return vars.size() == 1 && vars.begin()->first == name && vars.begin()->second == value;
  } catch (const Error&) {
    return false;
  }
}

// Why `name` cannot stand at the start of a line, or nothing when the reader reads it as itself. How a name reads
// does not depend on the value behind it, since the name ends at the first separator.
std::optional<std::string> nameProblem(const std::string& name) {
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
std::string unquoted(const std::string& value) { return value; }

// Which readers other than vorn's read `line` as anything but exactly `name` set to `value`, or read it so only as
// the last line of a file: "python-dotenv and Node's dotenv read it differently", or nothing when both read it.
std::string foreignMisreading(const std::string& line, const std::string& name, const std::string& value) {
  const auto exact = [&](const std::optional<ForeignReading>& reading) {
    return reading && !reading->open_ended && reading->vars.size() == 1 && reading->vars.begin()->first == name &&
           reading->vars.begin()->second == value;
  };
  const bool python = exact(ReadLikePythonDotenv(line));
  const bool node = exact(ReadLikeNodeDotenv(line));
  if (python && node) return "";
  if (!python && !node) return "python-dotenv and Node's dotenv read it differently";
  return python ? "Node's dotenv reads it differently" : "python-dotenv reads it differently";
}

struct Line {
  std::string text;
  std::string misreading;  // how other readers fail it, empty when every reader reads it exactly
};

// The first form of the value that every reader reads back exactly on the line of `name`, else the first that
// vorn's reader does. A reference such as $NAME reads as empty where no statement precedes it, so a form that
// passes here holds none and reads the same anywhere in the file.
std::optional<Line> readableLine(const std::string& name, const std::string& value) {
  std::optional<Line> vorn_only;
  for (const auto form : {classicForm, singleQuoted, escapedDoubleQuoted, unquoted}) {
    std::string line = name + "=" + form(value) + "\n";
    if (!readsBackAs(line, name, value)) continue;
    std::string misreading = foreignMisreading(line, name, value);
    if (misreading.empty()) return Line{std::move(line), ""};
    if (!vorn_only) vorn_only = Line{std::move(line), std::move(misreading)};
  }
  return vorn_only;
}

}  // namespace

Rendered formatDotenv(const Secrets& secrets) {
  Rendered out;
  for (const auto& [name, value] : secrets) {  // std::map: byte order of the names
    if (std::optional<std::string> problem = nameProblem(name)) {
      out.skipped.push_back({name, std::move(*problem)});
    } else if (std::optional<Line> line = readableLine(name, value)) {
      out.text += line->text;
      if (!line->misreading.empty()) out.caveats.push_back({name, std::move(line->misreading)});
    } else {
      out.skipped.push_back({name, "no quoting of the value reads back exactly"});
    }
  }
  return out;
}

}  // namespace vorn::render
