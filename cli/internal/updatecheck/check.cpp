#include "internal/updatecheck/check.h"

#include <system_error>
#include <thread>

#include "internal/client/http.h"
#include "internal/updatecheck/cache.h"
#include "internal/updatecheck/operations.h"
#include "internal/updatecheck/semver.h"
#include "internal/util/env.h"

namespace vorn::updatecheck {
namespace {

// Set and read on the main thread only.
bool notice_suppressed = false;

// VORN_UPDATE_CHECK, read afresh each time: "0" disables check and notice, "1" forces the notice.
bool envDisabled() { return util::Getenv("VORN_UPDATE_CHECK") == "0"; }

bool envForceOn() { return util::Getenv("VORN_UPDATE_CHECK") == "1"; }

void checkAndSignal(const std::string& version, std::optional<std::promise<void>> done) {
  runCheck(version);
  if (done) done->set_value();
}

}  // namespace

bool CanRunBeside() { return client::TransportIsThreadSafe(); }

void Spawn(std::string version) { spawnWithDone(std::move(version), std::nullopt); }

void spawnWithDone(std::string version, std::optional<std::promise<void>> done) {
  try {
    std::thread(checkAndSignal, std::move(version), std::move(done)).detach();
  } catch (const std::system_error&) {
    // No thread, no check; the command itself must not suffer for it.
  }
}

void runCheck(const std::string& version) {
  try {
    if (envDisabled() || !ParseSemver(version)) return;
    if (auto cached = loadCache(); cached && cacheIsFresh(*cached)) return;
    Semver latest = Ops().fetchLatest();
    saveCache(cacheRecordNow(latest.String()));
  } catch (...) {
    // The check reports nothing, ever: the next run simply tries again.
  }
}

void MaybePrintNotice(std::ostream& out, std::string_view version) {
  try {
    if (notice_suppressed || envDisabled()) return;
    if (!Ops().isStderrTTY() && !envForceOn()) return;
    auto running = ParseSemver(version);
    if (!running) return;
    auto cached = loadCache();
    if (!cached) return;
    auto latest = ParseSemver(cached->Latest);
    if (!latest || !running->Less(*latest)) return;
    out << "vorn: " << latest->String() << " available (you have " << running->String()
        << "). run `vorn upgrade` to update.\n";
  } catch (...) {
    // A notice is a courtesy; it never changes how a command ends.
  }
}

void SuppressNotice() { notice_suppressed = true; }

}  // namespace vorn::updatecheck
