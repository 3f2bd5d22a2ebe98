#pragma once

#include <string>
#include <vector>

namespace vorn::devservice {

inline constexpr int kDefaultPort = 18471;

struct CommandLine {
  int port = kDefaultPort;
  std::string statePath;
  std::string releaseDir;
  std::string tlsCertPath;  // both or neither: serve HTTPS with this certificate chain and private key
  std::string tlsKeyPath;
  bool autoApprove = false;
  bool help = false;
};

extern const char* const kUsage;

// The arguments after the program name; a bad one throws vorn::Error with a one-line text.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace vorn::devservice
