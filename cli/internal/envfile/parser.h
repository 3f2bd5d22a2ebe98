#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vorn::envfile {

// Reads the text of one .env file into its names and values; a later statement replaces an earlier one of the
// same name. A malformed file yields nothing: the vorn::Error names the kind of fault and never repeats the
// file's contents, since those are usually secrets.
std::map<std::string, std::string> Parse(std::string_view text);

}  // namespace vorn::envfile
