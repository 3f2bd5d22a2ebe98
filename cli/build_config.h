#pragma once
// Settings fixed when the executable is built (CMake cache variables of the same names). Each executable links
// one generated definition of them (build_config.cpp.in), so a test build can run the same code against other
// values.
namespace vorn::build {
extern const char kVersion[];
extern const char kDefaultAPIURL[];
extern const char kReleaseBaseURL[];
}  // namespace vorn::build
