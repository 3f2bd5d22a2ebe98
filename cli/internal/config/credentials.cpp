/*
 * Reads and writes the stored login as one JSON object at the path CredentialsPath gives.
 * LoadCredentials turns a missing file into ErrNotLoggedIn and decodes the four fields by their
 * JSON keys. SaveCredentials first creates the parent directory, then replaces the file whole with
 * an indented dump whose keys keep a fixed order.
 */
#include "internal/config/credentials.h"

#include <cerrno>

#include "internal/util/files.h"
#include "internal/util/json.h"
#include "internal/util/paths.h"

namespace vorn::config {

ErrNotLoggedIn::ErrNotLoggedIn() : ErrorKind("not logged in (run `vorn login`)") {}

std::string CredentialsPath() { return util::VornHomePath("credentials"); }

Credentials LoadCredentials() {
  const std::string path = CredentialsPath();
  std::string text;
  try {
    text = util::ReadFile(path);
  } catch (const SystemError& err) {
    // Only a missing file means nobody has logged in; every other read failure is rethrown as it
    // was, so its own message reaches the user.
    if (err.Errno() == ENOENT) throw ErrNotLoggedIn();
    throw;
  }
  const util::JSON doc = util::ParseJSON(text);
  util::RequireObject(doc, "Credentials");
  return Credentials{
      .APIURL = util::GetString(doc, "api_url"),
      .AccessToken = util::GetString(doc, "access_token"),
      .AccessTokenExp = util::GetInt64(doc, "access_token_exp"),
      .RefreshToken = util::GetString(doc, "refresh_token"),
  };
}

void SaveCredentials(const Credentials& credentials) {
  const std::string path = CredentialsPath();
  util::MkdirAll(util::DirName(path), 0700);
  const util::OrderedJSON doc = {
      {"api_url", credentials.APIURL},
      {"access_token", credentials.AccessToken},
      {"access_token_exp", credentials.AccessTokenExp},
      {"refresh_token", credentials.RefreshToken},
  };
  util::ReplaceFile(path, util::DumpJSON(doc, 2), util::Flush::kToDisk);
}

}  // namespace vorn::config
