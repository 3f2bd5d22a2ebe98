#include "build_config.h"
#include "cmd/vorn/commands.h"
#include "cmd/vorn/output.h"
#include "internal/auth/device.h"
#include "internal/client/client.h"
#include "internal/client/url.h"
#include "internal/config/credentials.h"
#include "internal/util/error.h"
#include "internal/util/time.h"

namespace vorn::cmd {

namespace {

// The service issues no expiry of its own; logins are good for 90 days.
constexpr std::int64_t kLoginLifetimeSeconds = 7776000;

void LogIn(const std::string& apiURLFlag) {
  const std::string baseURL = apiURLFlag.empty() ? build::kDefaultAPIURL : apiURLFlag;
  client::Client client(baseURL, "");
  const client::DeviceStart start = client.StartDeviceLogin();
  // Only the base URL is redacted: the user code in the link's own query is what the person needs.
  const std::string link = auth::VerificationLink(client::RedactURL(baseURL), start.VerificationURI, start.UserCode);
  WriteOut(stdout, "Open this URL to finish login (code is in the link, expires in " + std::to_string(start.ExpiresIn) +
                       "s):\n  " + link + "\n\nWaiting... press Ctrl-C to cancel.\n");
  const client::DevicePollResult approved = auth::PollUntil(client, start.DeviceCode, start.Interval, start.ExpiresIn);
  // Storing an approval without a token would only make the next command fail with 401.
  if (approved.AccessToken.empty()) throw Error("login failed: the service approved it but sent no access token");
  config::SaveCredentials(config::Credentials{baseURL, approved.AccessToken, util::NowUnix() + kLoginLifetimeSeconds,
                                              approved.RefreshToken});
  WriteOut(stdout, "logged in.\n");
}

}  // namespace

std::unique_ptr<Command> NewLoginCommand() {
  auto loginCmd = std::make_unique<Command>("login", "log in via Google SSO (device flow)");
  loginCmd->AddStringFlag("api-url", '\0', "", std::string("vorn API URL (defaults to ") + build::kDefaultAPIURL + ")");
  loginCmd->SetHandler([](Command& cmd, const Args&) { LogIn(cmd.StringFlag("api-url")); });
  return loginCmd;
}

}  // namespace vorn::cmd
