#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// How the two .env readers most programs use, which vorn cannot run itself, read a text: python-dotenv 0.21
// (`dotenv_values(path, interpolate=False)`) and Node's dotenv 16 to 18 (`parse`). The dotenv writer picks lines
// that these and vorn's own reader read alike; the differential test of cli/test/e2e holds both models against
// the real readers.
namespace vorn::render {

struct ForeignReading {
  // Name to value; a name standing without '=' has no value (python-dotenv's None).
  std::map<std::string, std::optional<std::string>> vars;
  // A quoted value ran past the end of the text looking for its closing quote, so text after it would change the
  // reading: a line read so is only safe as the last of a file.
  bool openEnded = false;
};

// Both return nothing for a text that is not UTF-8: python-dotenv fails on it and Node's dotenv reads U+FFFD.
std::optional<ForeignReading> ReadLikePythonDotenv(std::string_view text);
std::optional<ForeignReading> ReadLikeNodeDotenv(std::string_view text);

}  // namespace vorn::render
