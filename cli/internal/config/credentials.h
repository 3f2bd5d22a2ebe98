#pragma once

#include <cstdint>
#include <string>

#include "internal/util/error.h"

namespace vorn::config {

// The stored login, kept in ~/.vorn/credentials.
struct Credentials {
  std::string APIURL;               // "api_url"
  std::string AccessToken;          // "access_token"
  std::int64_t AccessTokenExp = 0;  // "access_token_exp", Unix seconds
  std::string RefreshToken;         // "refresh_token"
};

// There is no credentials file: the user has never logged in.
class ErrNotLoggedIn : public ErrorKind<ErrNotLoggedIn> {
 public:
  ErrNotLoggedIn();
};

// ~/.vorn/credentials; throws when the home directory is unknown.
std::string CredentialsPath();

// Reads the stored login. A missing file is ErrNotLoggedIn; read and decoding failures pass through unchanged.
// Nothing is validated here: an empty token only fails once a request is made.
Credentials LoadCredentials();

// Replaces the stored login whole, so that a concurrent reader never meets half of it (~/.vorn created with 0700,
// the file with 0600; an existing file keeps its mode).
void SaveCredentials(const Credentials& credentials);

}  // namespace vorn::config
