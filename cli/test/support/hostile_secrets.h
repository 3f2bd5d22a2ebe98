#pragma once

#include <map>
#include <string>

namespace vorn::test {

// Secrets built to break whatever writes them into env files or shell text: quotes, backslashes, references,
// comment and separator characters, line breaks, Unicode blanks, NUL and control bytes, in many combinations.
// Values sit under plain names (V0000, V0001, ...); hostile names carry the value "v". The same table every run.
// With `utf8_only` the table holds only valid UTF-8, as every secret that comes from the service does.
std::map<std::string, std::string> HostileSecrets(bool utf8Only = false);

}  // namespace vorn::test
