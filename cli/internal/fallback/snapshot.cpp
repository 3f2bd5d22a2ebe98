#include "internal/fallback/snapshot.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "internal/util/error.h"
#include "internal/util/files.h"
#include "internal/util/json.h"
#include "internal/util/temp_file.h"

namespace vorn::fallback {
namespace {

// The file: a header, the encrypted JSON record, and the 16-byte GCM tag over both. The header is
//   "VORNFB" | format 1 | key source | log2 N | r | p | salt (16) | nonce (12) | record length (8, big-endian)
// and is passed to GCM as additional data, so that no field of it can be changed unnoticed either.
constexpr std::string_view kMagic = "VORNFB";
constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kHeaderSize = kMagic.size() + 5 + kSaltSize + kNonceSize + 8;

// Far above what a scope's secrets fill; a larger file is no file of ours, and is refused before it is read.
constexpr std::uint64_t kMaxFileSize = std::uint64_t{64} << 20;

void RequireAtMostMaxFileSize(std::uint64_t size) {
  if (size > kMaxFileSize) throw Error("the file is damaged (larger than 64 MiB)");
}

struct Header {
  KeySource source{};
  KdfCost cost;
  std::array<unsigned char, kSaltSize> salt{};
  std::array<unsigned char, kNonceSize> nonce{};
  std::uint64_t length = 0;

  std::string Encode() const {
    std::string out(kMagic);
    for (std::uint8_t byte : {kFormat, static_cast<std::uint8_t>(source), cost.log2N, cost.r, cost.p}) {
      out += static_cast<char>(byte);
    }
    out.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xff);
    return out;
  }
};

// scrypt's memory use in bytes, as OpenSSL counts it.
std::uint64_t KdfMemory(const KdfCost& cost) {
  return 128ull * cost.r * ((std::uint64_t{1} << cost.log2N) + 2 + cost.p);
}

KdfCost CostFor(KeySource source) { return source == KeySource::kPassphrase ? kPassphraseCost : kBearerTokenCost; }

// The header at the start of `sealed`, which must hold one at least. Only the cost vorn writes for the key source
// is accepted: any other would be a hostile file asking for seconds of work or all memory before it is refused.
Header DecodeHeader(std::string_view sealed) {
  if (!sealed.starts_with(kMagic)) throw Error("not a vorn fallback file");
  if (sealed.size() < kHeaderSize) throw Error("the file is truncated");
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(sealed[at]); };
  std::size_t at = kMagic.size();
  if (byte(at) != kFormat) throw Error("unknown fallback file format " + std::to_string(byte(at)));
  Header h;
  h.source = static_cast<KeySource>(byte(at + 1));
  h.cost = {byte(at + 2), byte(at + 3), byte(at + 4)};
  at += 5;
  if ((h.source != KeySource::kPassphrase && h.source != KeySource::kBearerToken) || h.cost != CostFor(h.source)) {
    throw Error("the file is damaged (bad header)");
  }
  for (unsigned char& b : h.salt) b = byte(at++);
  for (unsigned char& b : h.nonce) b = byte(at++);
  for (int i = 0; i < 8; ++i) h.length = (h.length << 8) | byte(at++);
  RequireAtMostMaxFileSize(h.length);
  return h;
}

// Throws unless a file of `size` bytes holds exactly the record that `h` announces.
void CheckSize(const Header& h, std::uint64_t size) {
  RequireAtMostMaxFileSize(size);
  const std::uint64_t announced = kHeaderSize + h.length + kTagSize;
  if (size < announced) throw Error("the file is truncated");
  if (size > announced) throw Error("the file is damaged (unexpected bytes at its end)");
}

// The file's bytes, no more than its header announces: the header is read and checked first.
std::string ReadSealed(const std::string& path) {
  const util::OpenedFile file = util::OpenForReading(path);
  RequireAtMostMaxFileSize(file.size);
  std::string sealed = util::ReadAtMost(file.fd, path, kHeaderSize);
  const Header h = DecodeHeader(sealed);
  // One byte more than announced shows a file longer than its header says.
  sealed += util::ReadAtMost(file.fd, path, h.length + kTagSize + 1);
  return sealed;
}

// The AES key; wiped when it goes away.
class Key {
 public:
  Key(const KeyMaterial& material, const Header& h) {
    if (material.secret.empty()) throw Error("no key: VORN_FALLBACK_PASSPHRASE and the bearer token are both empty");
    if (EVP_PBE_scrypt(material.secret.data(), material.secret.size(), h.salt.data(), h.salt.size(),
                       std::uint64_t{1} << h.cost.log2N, h.cost.r, h.cost.p, KdfMemory(h.cost) + (1 << 20),
                       bytes_.data(), bytes_.size()) != 1) {
      throw Error("key derivation failed");
    }
  }
  ~Key() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  const unsigned char* Data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, kKeySize> bytes_{};
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext NewContext(bool encrypt, const Key& key, const Header& h, const std::string& aad) {
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int ignored = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.Data(), h.nonce.data(), encrypt) != 1 ||
      EVP_CipherUpdate(ctx.get(), nullptr, &ignored, reinterpret_cast<const unsigned char*>(aad.data()),
                       static_cast<int>(aad.size())) != 1) {
    throw Error("cipher setup failed");
  }
  return ctx;
}

// GCM's final step writes no bytes, but OpenSSL still wants somewhere it could.
bool CipherFinal(EVP_CIPHER_CTX* ctx) {
  std::array<unsigned char, 32> none{};
  int written = 0;
  return EVP_CipherFinal_ex(ctx, none.data(), &written) == 1;
}

// One pass of `ctx` over `in`; the result has the same length (GCM is a stream mode).
bool CipherUpdate(EVP_CIPHER_CTX* ctx, std::string_view in, std::string& out) {
  out.resize(in.size());
  int written = 0;
  return in.empty() ||
         (in.size() <= static_cast<std::size_t>(INT32_MAX) &&
          EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                           reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) == 1);
}

std::string EncodeRecord(const Snapshot& s) {
  util::OrderedJSON secrets = util::OrderedJSON::object();
  for (const auto& [name, value] : s.secrets) secrets[name] = value;
  return util::DumpJSON({{"project", s.scope.project},
                         {"env", s.scope.env},
                         {"namespace", s.scope.ns},
                         {"resolved_at", s.resolvedAt},
                         {"secrets", std::move(secrets)}});
}

Snapshot DecodeRecord(const std::string& record) {
  try {
    const util::JSON doc = util::ParseJSON(record);
    util::RequireObject(doc, "fallback record");
    return Snapshot{{util::GetString(doc, "project"), util::GetString(doc, "env"), util::GetString(doc, "namespace")},
                    util::GetInt64(doc, "resolved_at"),
                    util::GetStringMap(doc, "secrets")};
  } catch (const Error&) {
    throw Error("the file is damaged (unreadable record)");
  }
}

std::string WrongKeyText(KeySource source) {
  return source == KeySource::kPassphrase
             ? "wrong VORN_FALLBACK_PASSPHRASE, or the file was altered"
             : "the bearer token is not the one the file was written with (set VORN_FALLBACK_PASSPHRASE to keep "
               "fallbacks across token changes), or the file was altered";
}

}  // namespace

std::string Seal(const Snapshot& snapshot, const KeyMaterial& key) {
  const std::string record = EncodeRecord(snapshot);
  if (record.size() > kMaxFileSize - kHeaderSize - kTagSize) throw Error("the secrets are larger than 64 MiB");
  Header h{key.source, CostFor(key.source), {}, {}, record.size()};
  if (RAND_bytes(h.salt.data(), h.salt.size()) != 1 || RAND_bytes(h.nonce.data(), h.nonce.size()) != 1) {
    throw Error("no random bytes for the fallback file");
  }
  std::string sealed = h.Encode();
  const CipherContext ctx = NewContext(true, Key(key, h), h, sealed);
  std::string ciphertext;
  std::array<unsigned char, kTagSize> tag{};
  if (!CipherUpdate(ctx.get(), record, ciphertext) || !CipherFinal(ctx.get()) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) != 1) {
    throw Error("encryption failed");
  }
  sealed += ciphertext;
  sealed.append(reinterpret_cast<const char*>(tag.data()), tag.size());
  return sealed;
}

Snapshot Open(std::string_view sealed, const KeyMaterial& key) {
  const Header h = DecodeHeader(sealed);
  CheckSize(h, sealed.size());
  if (h.source != key.source) {
    throw Error(h.source == KeySource::kPassphrase
                    ? "the file was written with VORN_FALLBACK_PASSPHRASE, which is not set"
                    : "the file was written with the bearer token, not with VORN_FALLBACK_PASSPHRASE");
  }
  const std::string header(sealed.substr(0, kHeaderSize));
  const CipherContext ctx = NewContext(false, Key(key, h), h, header);
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  std::string record;
  if (!CipherUpdate(ctx.get(), sealed.substr(kHeaderSize, h.length), record) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 || !CipherFinal(ctx.get())) {
    OPENSSL_cleanse(record.data(), record.size());
    throw Error(WrongKeyText(h.source));
  }
  return DecodeRecord(record);
}

void Write(const std::string& path, const Snapshot& snapshot, const KeyMaterial& key) {
  const std::string sealed = Seal(snapshot, key);
  util::TempFile file(path);
  file.Write(sealed);
  file.Commit();
}

Snapshot Read(const std::string& path, const KeyMaterial& key) { return Open(ReadSealed(path), key); }

}  // namespace vorn::fallback
