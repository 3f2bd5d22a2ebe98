/*
 * Parses the arguments after the program name into a CommandLine, accepting each valued flag
 * either as "--flag value" or as "--flag=value". ParseCommandLine walks the list once and fills
 * the fields; ParsePort validates the port text. The first bad argument throws vorn::Error with a
 * one-line message, and the TLS pair is checked only after the whole list has been read. The
 * caller prints kUsage when help is set.
 */
#include "cmd/vorn-dev-service/command_line.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "internal/util/error.h"
#include "internal/util/text.h"

namespace vorn::devservice {

const char* const kUsage =
    "usage: vorn-dev-service [--port N] [--state FILE] [--auto-approve] [--release-dir DIR]\n"
    "                        [--tls-cert FILE --tls-key FILE]\n"
    "\n"
    "A local service speaking the vorn API on 127.0.0.1, for trying vorn and for tests.\n"
    "\n"
    "  --port N           port to listen on (default 18471); 0 picks a free one\n"
    "  --state FILE       load the state from FILE at start and save it there after every change\n"
    "  --auto-approve     approve device logins at once, without the verification page\n"
    "  --release-dir DIR  serve the release files in DIR under /latest/\n"
    "  --tls-cert FILE    serve HTTPS with the PEM certificate chain in FILE (needs --tls-key)\n"
    "  --tls-key FILE     the PEM private key of that certificate\n"
    "\n"
    "The first line on standard output is \"listening on http://127.0.0.1:PORT\" (https:// with TLS).\n";

namespace {

// Accepts only a whole decimal string from 0 to 65535. from_chars stops at the first non-digit, so
// for "80x" end falls short of the text and the call throws. "-1" does parse, but the range check
// rejects it.
int ParsePort(const std::string& text) {
  int port = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    throw Error("invalid --port value " + util::Quote(text));
  }
  return port;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Only an argument starting with "--" is split, and only at its first '=': "--state=a=b" gives
    // name "--state" and value "a=b". A short flag such as "-h=x" stays whole and is reported as
    // unknown.
    if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
      inlineValue = name.substr(equals + 1);
      name.erase(equals);
    }
    // Uses the inline value if there is one. Otherwise it consumes the next argument by advancing
    // i, so the outer loop skips that argument. A valued flag at the end of the list throws.
    const auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw Error("flag needs a value: " + name);
      return args[++i];
    };
    if (name == "--port") {
      line.port = ParsePort(value());
    } else if (name == "--state") {
      line.statePath = value();
    } else if (name == "--release-dir") {
      line.releaseDir = value();
    } else if (name == "--tls-cert") {
      line.tlsCertPath = value();
    } else if (name == "--tls-key") {
      line.tlsKeyPath = value();
    } else if (name == "--auto-approve" && !inlineValue) {
      line.autoApprove = true;
    } else if ((name == "--help" || name == "-h") && !inlineValue) {
      line.help = true;
    } else {
      throw Error("unknown argument " + util::Quote(args[i]) + " (see --help)");
    }
  }
  // Checked after the loop, so the two flags may come in either order. An explicitly empty value
  // counts as not given.
  if (line.tlsCertPath.empty() != line.tlsKeyPath.empty()) {
    throw Error("--tls-cert and --tls-key must be given together");
  }
  return line;
}

}  // namespace vorn::devservice
