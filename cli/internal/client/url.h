#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::client {

// Scheme, host and port of a URL, lower-cased, with the scheme's default port when none is written.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// The origin of `url`, or nullopt when it does not parse.
std::optional<Origin> OriginOf(const std::string& url);

// The text before the first colon of `url` when it has the form of a URL scheme, else "".
std::string SchemeOf(std::string_view url);

// `url` as it may be shown in messages: its user information and the values of its query hidden, working on the
// text alone so that even a URL that does not parse is shown safely.
//   https://user:pw@host/  ->  https://user:***@host/      (a name with a password keeps the name)
//   https://tok3n@host/    ->  https://***@host/           (a name alone is often a token)
//   https://host/x?token=t ->  https://host/x?token=***
// Where the user information cannot be told apart for certain (the URL does not parse, or an "@" follows the
// host: a password holding "/", "?" or "#"), everything between "://" (or the start) and the last "@" is hidden.
std::string RedactURL(std::string_view url);

// Escapes `value` as one URL path segment: letters, digits, "-._~" and "$&+:=@" stay, every other byte (slash,
// "?", "#", "%", blank, non-ASCII ...) becomes %XX with upper-case hex, so a value can never add a segment.
std::string EscapePathSegment(std::string_view value);

// Form encoding of a query component: letters, digits and "-._~" stay, a blank becomes "+", every other byte %XX.
std::string EscapeQueryComponent(std::string_view value);

}  // namespace vorn::client
