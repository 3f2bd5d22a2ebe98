#include "internal/update/check.h"

#include <system_error>
#include <thread>

#include "internal/client/http.h"
#include "internal/update/cache.h"
#include "internal/update/operations.h"
#include "internal/update/semver.h"
#include "internal/util/env.h"
#include "internal/util/error.h"

namespace vorn::update {
namespace {

// Set and read on the main thread only.
bool noticeSuppressed = false;

// VORN_UPDATE_CHECK, read afresh each time: "0" disables check and notice, "1" forces the notice.
bool DisabledByEnvironment() { return util::Getenv("VORN_UPDATE_CHECK") == "0"; }

bool ForcedByEnvironment() { return util::Getenv("VORN_UPDATE_CHECK") == "1"; }

void CheckAndSignal(const std::string& version, const std::string& releaseURL, std::optional<std::promise<void>> done) {
  RunCheck(version, releaseURL);
  if (done) done->set_value();
}

}  // namespace

bool CanRunBeside() { return client::TransportIsThreadSafe(); }

void StartCheck(std::string version, std::string releaseURL, std::optional<std::promise<void>> done) {
  try {
    std::thread(CheckAndSignal, std::move(version), std::move(releaseURL), std::move(done)).detach();
  } catch (const std::system_error&) {
    // No thread, no check; the command itself must not suffer for it.
  }
}

bool CheckIsDue(std::string_view version) {
  try {
    if (DisabledByEnvironment() || !ParseSemver(version)) return false;
    const std::optional<CacheFile> cached = LoadCache();
    return !cached || !CacheIsFresh(*cached);
  } catch (...) {
    return false;  // out of memory already: no check today
  }
}

void RunCheck(const std::string& version, const std::string& releaseURL) {
  try {
    if (!CheckIsDue(version)) return;
    Semver latest = Ops().fetchLatest(releaseURL);
    SaveCache(CacheRecordNow(latest.String()));
  } catch (...) {
    // The check reports nothing, ever: the next run simply tries again.
  }
}

void MaybePrintNotice(const util::LineSink& report, std::string_view version) {
  try {
    if (noticeSuppressed || DisabledByEnvironment()) return;
    if (!Ops().isStderrTTY() && !ForcedByEnvironment()) return;
    auto running = ParseSemver(version);
    if (!running) return;
    auto cached = LoadCache();
    if (!cached) return;
    auto latest = ParseSemver(cached->latest);
    if (!latest || !running->Less(*latest)) return;
    report("vorn: " + latest->String() + " available (you have " + running->String() +
           "). run `vorn upgrade` to update.\n");
  } catch (...) {
    // A notice is a courtesy; it never changes how a command ends.
  }
}

void SuppressNotice() { noticeSuppressed = true; }

void ReportLatest(const std::string& releaseURL, const util::LineSink& report) {
  Semver latest = Ops().fetchLatest(releaseURL);
  try {
    SaveCache(CacheRecordNow(latest.String()));
  } catch (const Error&) {
    // The cache only feeds the notice; --check reports the version regardless.
  }
  report("latest: " + latest.String() + "\n");
}

}  // namespace vorn::update
