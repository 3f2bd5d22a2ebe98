#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The texts that `fetch` writes from a set of secrets. Every format carries each secret so that its consumer reads
// back exactly the name and value written, or leaves the secret out and says why; it never alters one silently.
namespace vorn::render {

using Secrets = std::map<std::string, std::string>;

// A secret that a format cannot carry, and why. The value never appears here: it goes into warnings.
struct Skipped {
  std::string name;
  std::string why;
};

// A secret written in a form that some common reader of the format reads differently, and which ones.
struct Caveat {
  std::string name;
  std::string why;
};

struct Rendered {
  std::string text;
  std::vector<Skipped> skipped;
  std::vector<Caveat> caveats;
};

enum class Format { kDotenv, kJSON, kYAML, kShell, kDocker };

// The format a --format value names ("dotenv", "json", "yaml", "shell", "docker"); nothing for any other text.
std::optional<Format> ParseFormat(std::string_view name);

Rendered Render(Format format, const Secrets& secrets);

// NAME=value lines in byte order of the names, read back exactly by vorn's own .env reader. Of the forms of a value
// (the classic dotenv form: unchanged, or double-quoted with its double quotes backslashed when it holds a blank,
// tab, line feed, double quote or dollar sign; single-quoted; double-quoted with \\ \" \$ \n \r escapes; as it
// is) the first that vorn's reader, python-dotenv and Node's dotenv all read back exactly is written. Where none
// is, the first that vorn's reader reads back is, with a caveat naming the readers that differ. A name the reader
// would not read back as itself, or a value no form carries, is skipped.
Rendered FormatDotenv(const Secrets& secrets);

}  // namespace vorn::render
