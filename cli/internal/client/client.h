#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/client/http.h"
#include "internal/client/interfaces.h"
#include "internal/client/records.h"
#include "internal/util/error.h"
#include "internal/util/json.h"

namespace vorn::client {

// The answer of the service to a failed call (status 400 or higher). Its text is "api <status>: <whole body>";
// callers that care about a status find it in the chain and read Status(), never the text.
class APIError : public ErrorKind<APIError> {
 public:
  APIError(long status, std::string body);
  long Status() const { return status_; }
  const std::string& Body() const { return body_; }

 private:
  long status_;
  std::string body_;
};

// The service API as seen from one command. Every operation sends one request over the client's own HTTP session,
// so the few requests of a command share a connection. Errors come back unchanged: TransportError, APIError, or
// the JSON decoding error of an answer of the wrong shape.
class Client : public Fetcher, public Poller {
 public:
  // Keeps both texts as given: no slash is added to or removed from `baseURL`; an empty token sends no
  // Authorization header. Contacts nobody.
  Client(std::string baseURL, std::string token);
  static Client New(std::string baseURL, std::string token);

  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;

  // An empty namespace is the root scope.
  SecretMap Resolve(const std::string& project, const std::string& env, const std::string& ns);
  // Namespace -> secrets, keyed as the service spelled them; names it left out are absent.
  std::map<std::string, SecretMap> ResolveBatch(const std::string& project, const std::string& env,
                                                const std::vector<std::string>& namespaces);

  std::vector<Secret> ListSecrets(const std::string& project, const std::string& env, const std::string& ns);
  std::string GetSecret(const std::string& project, const std::string& env, const std::string& ns,
                        const std::string& name);
  void SetSecret(const std::string& project, const std::string& env, const std::string& ns, const std::string& name,
                 const std::string& value);
  void DeleteSecret(const std::string& project, const std::string& env, const std::string& ns, const std::string& name);

  std::vector<Config> ListConfigs(const std::string& project);
  std::vector<Namespace> ListNamespaces(const std::string& project) override;
  Namespace CreateNamespace(const std::string& project, const std::string& name, const std::string& pathGlob);
  void DeleteNamespace(const std::string& project, const std::string& id);
  std::vector<Stage> ListStages(const std::string& project);
  // A project that exists already fails with APIError status 409.
  void CreateProject(const std::string& slug, const std::string& name);

  vorn::client::DeviceStart DeviceStart();
  // A 410 answer (expired code) is a result, not an error: its status is whatever its body says.
  DevicePollResult DevicePoll(const std::string& device_code) override;

 private:
  using Query = std::map<std::string, std::vector<std::string>>;

  // The one request routine. `body` is sent as compact JSON (keys sorted) with Content-Type: application/json;
  // `query` is form-encoded in key order. Returns the first JSON value of a successful answer when `want_result`,
  // and null when no result is wanted or the answer is 204.
  util::JSON Do(std::string_view method, const std::string& path, const std::optional<util::JSON>& body = {},
                const Query& query = {}, bool want_result = false);

  std::string baseURL_;
  std::string token_;
  HttpSession http_;
};

}  // namespace vorn::client
