#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text as code points, for the models of readers that work on Unicode strings rather than bytes.
namespace vorn::render {

// Nothing when `text` is not valid UTF-8.
std::optional<std::u32string> DecodeUTF8(std::string_view text);
std::string EncodeUTF8(std::u32string_view text);

// `text` with CR LF and then every lone CR turned into LF, as both models' readers do before they parse.
std::u32string UnifyLineEnds(std::u32string_view text);

}  // namespace vorn::render
