#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vorn::fallback {

// The scope a snapshot was resolved for; an empty namespace is the root scope.
struct Scope {
  std::string project, env, ns;
  bool operator==(const Scope&) const = default;
};

// What one successful resolve returned, as the fallback file keeps it.
struct Snapshot {
  Scope scope;
  std::int64_t resolvedAt = 0;  // Unix seconds
  std::map<std::string, std::string> secrets;
  bool operator==(const Snapshot&) const = default;
};

// Which secret the file's key is derived from. It is recorded in the file, so that a file that does not open can
// say which secret to check.
enum class KeySource : std::uint8_t { kPassphrase = 1, kBearerToken = 2 };

struct KeyMaterial {
  KeySource source;
  std::string secret;
};

// The cost of the scrypt key derivation, recorded in each file.
struct KdfCost {
  std::uint8_t log2N;
  std::uint8_t r;
  std::uint8_t p;
  bool operator==(const KdfCost&) const = default;
};

// A passphrase is a human's secret and is stretched hard (32 MiB, tens of milliseconds, once per file written or
// read). A bearer token is a long random machine secret that stretching cannot strengthen, so its derivation is
// cheap: a --fallback-only run then starts its child sooner than a request to the service could answer.
inline constexpr KdfCost kPassphraseCost{15, 8, 1};
inline constexpr KdfCost kBearerTokenCost{10, 8, 1};

// The snapshot encrypted and authenticated with AES-256-GCM under a key derived by scrypt from `key` and a fresh
// random salt. Everything but the header's fixed fields (format, key source, cost, salt, nonce, length, all of them
// authenticated too) is encrypted: scope, time and secrets. Neither the key nor its secret is stored.
std::string Seal(const Snapshot& snapshot, const KeyMaterial& key);

// The snapshot inside `sealed`. Anything but an intact file sealed under the same key is a vorn::Error with a
// one-line reason ("the file is truncated", "wrong VORN_FALLBACK_PASSPHRASE, or the file was altered", ...);
// nothing of an unverified file is returned. A header with another cost than the one Seal() writes for its key
// source, or a file over 64 MiB, is refused before any key derivation.
Snapshot Open(std::string_view sealed, const KeyMaterial& key);

// Seals the snapshot into `path` through a temporary file (mode 0600) and a rename.
void Write(const std::string& path, const Snapshot& snapshot, const KeyMaterial& key);

// Opens the snapshot stored at `path`, reading its header before anything else and no more than the header
// announces; read failures are SystemError, the rest as Open.
Snapshot Read(const std::string& path, const KeyMaterial& key);

}  // namespace vorn::fallback
