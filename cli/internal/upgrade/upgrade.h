#pragma once

#include <string>
#include <string_view>

#include "internal/client/http.h"
#include "internal/update/semver.h"
#include "internal/util/line_sink.h"

namespace vorn::upgrade {

// Failures of these operations are vorn::Error exceptions whose text is what the user sees.

// Where releases come from and what to do without them; cmd/vorn fills it from its build settings.
struct Source {
  std::string releaseURL;      // the folder of the latest release: VERSION, checksums.txt and the archives
  std::string installCommand;  // what the messages tell a person to run instead; never run by vorn itself
};

// The platform a release is taken for: "linux" / "darwin" and "amd64" / "arm64".
struct Platform {
  std::string os;
  std::string architecture;
};

// `vorn upgrade`: replaces the running executable with the latest release when it is newer than `version`,
// reporting progress line by line.
void Upgrade(std::string_view version, const Source& source, const util::LineSink& report);

// Downloads vorn_<os>_<architecture>.tar.gz and checksums.txt from the source's release folder, verifies the
// archive's SHA-256 and puts its executable in place of `target` through a temporary file in the same directory
// and one rename, once the new file has answered --version with `version`. On any failure, and on an interrupt,
// `target` is left as it was and the temporary file is removed.
void UpgradeTo(const Source& source, const std::string& target, const Platform& platform, const update::Semver& version,
               const util::LineSink& report);

// linux or darwin on amd64 or arm64.
bool SupportedPlatform(const Platform& platform);

// The body of a 200 answer within 60 seconds. A longer body than 100 MiB fails as "<what> is larger than
// 100 MiB". Both downloads of an upgrade share `session` and so its connection.
std::string Download(client::HttpSession& session, const std::string& url, const std::string& what);

// Whether a file can be created in `dir`, tried with a probe file that is removed at once.
void CheckWritable(const std::string& dir);

// The file that the Debian package installs beside /usr/bin/vorn: an executable with it beside belongs to the
// system package manager.
inline constexpr char kPackageMarker[] = ".vorn-package";

// Fails when `target` belongs to a system package: replacing it would leave the package's record of it untrue.
void CheckNotPackaged(const std::string& target);

}  // namespace vorn::upgrade
