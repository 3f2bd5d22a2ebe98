#include "test/e2e/dev_service.h"

#include <stdexcept>

namespace vorn::test {

namespace {

std::vector<std::string> CommandLine(const std::vector<std::string>& flags) {
  std::vector<std::string> argv{DevServiceBinary(), "--port", "0"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  return argv;
}

}  // namespace

std::string DevServiceBinary() { return VORN_DEV_SERVICE; }

DevServiceProcess::DevServiceProcess(const std::vector<std::string>& flags) : process_(CommandLine(flags)) {
  // The service announces its port on the first line of its output once it accepts connections.
  constexpr std::string_view kAnnouncement = "listening on ";
  const std::optional<std::string> line = process_.ReadLine(DeadlineIn(std::chrono::seconds(10)));
  if (!line || !line->starts_with(kAnnouncement)) {
    throw std::runtime_error("vorn-dev-service did not start: first line " + line.value_or("(none)"));
  }
  url_ = line->substr(kAnnouncement.size());
}

}  // namespace vorn::test
