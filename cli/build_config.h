#pragma once
// Settings fixed when the executable is built (CMake cache variables of the same names). Each executable links
// one generated definition of them (build_config.cpp.in), so a test build can run the same code against other
// values. Only the commands (cli/cmd) read them; they pass on what a component needs.
namespace vorn::build {
extern const char kVersion[];
extern const char kDefaultAPIURL[];
// The folder of the latest release (VORN_RELEASE_BASE_URL). The test build of upgrade reads it from the
// environment instead (see build_config.cpp.in); vorn itself has no such variable.
const char* ReleaseBaseURL();
}  // namespace vorn::build
