// vorn-dev-service: the vorn API served locally, so that vorn can be tried and tested without the hosted
// service.

#include <cstdio>
#include <iostream>
#include <string>

#include "cmd/vorn-dev-service/command_line.h"
#include "cmd/vorn-dev-service/service.h"

namespace {

// One write per line, so that lines from concurrent requests never interleave.
void LogLine(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn::devservice;
  try {
    const CommandLine line = ParseCommandLine({argv + 1, argv + argc});
    if (line.help) {
      std::cout << kUsage;
      return 0;
    }
    ServiceOptions options;
    options.statePath = line.statePath;
    options.releaseDir = line.releaseDir;
    options.tlsCertPath = line.tlsCertPath;
    options.tlsKeyPath = line.tlsKeyPath;
    options.device.autoApprove = line.autoApprove;
    options.log = LogLine;
    DevService service(std::move(options));
    const int port = service.Listen(line.port);
    // Scripts start us with --port 0 and read this line to learn the port.
    std::cout << "listening on " << service.Scheme() << "://127.0.0.1:" << port << std::endl;
    service.Serve();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "vorn-dev-service: " << e.what() << "\n";
    return 1;
  }
}
