#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "internal/client/http.h"
#include "internal/updatecheck/semver.h"

namespace vorn::updatecheck {

// Failures of these operations are vorn::Error exceptions whose text is what the user sees.

// `vorn upgrade`: replaces the running executable with the latest release when it is newer than `version`,
// writing progress lines to `out`.
void Upgrade(std::string_view version, std::ostream& out);

// `vorn upgrade --check`: prints "latest: X" and records X in the update-check cache.
void CheckOnly(std::ostream& out);

// Downloads vorn_<os>_<arch>.tar.gz and checksums.txt from `base_url`, verifies the archive's SHA-256 and puts
// its executable in place of `target` through a temporary file in the same directory and one rename, once the new
// file has answered --version with `version`. On any failure, and on an interrupt, `target` is left as it was and
// the temporary file is removed.
void upgradeTo(const std::string& base_url, const std::string& target, const std::string& os,
               const std::string& arch, std::ostream& out, const Semver& version);

// linux or darwin on amd64 or arm64.
bool supportedPlatform(std::string_view os, std::string_view arch);

// The body of a 200 answer within 60 seconds. A longer body than 100 MiB fails as "<what> is larger than
// 100 MiB". Both downloads of an upgrade share `session` and so its connection.
std::string httpGet(client::HttpSession& session, const std::string& url, const std::string& what);

// Whether a file can be created in `dir`, tried with a probe file that is removed at once.
void checkWritable(const std::string& dir);

// The file that the Debian package installs beside /usr/bin/vorn: an executable with it beside belongs to the
// system package manager.
inline constexpr char kPackageMarker[] = ".vorn-package";

// Fails when `target` belongs to a system package: replacing it would leave the package's record of it untrue.
void checkNotPackaged(const std::string& target);

}  // namespace vorn::updatecheck
