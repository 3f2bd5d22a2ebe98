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

// The answer of the service to a failed call (status 400 or higher). Its text is "api <status>: <body>", the body
// with every copy of `secret` (when it has 8 characters or more) written as "***" and, past 4096 bytes, cut and
// followed by "… (<size> bytes)". Body() is the raw body. Callers that care about a status find it in the chain and
// read Status(), never the text.
class APIError : public ErrorKind<APIError> {
 public:
  APIError(long status, std::string body, std::string_view secret = {});
  long Status() const { return status_; }
  const std::string& Body() const { return body_; }

 private:
  long status_;
  std::string body_;
};

// The service API as seen from one command. Every operation sends one request over the client's own HTTP session,
// so the few requests of a command share a connection. Errors come back unchanged: TransportError, APIError, or
// the JSON decoding error of an answer of the wrong shape, except that no error text ever holds the token (see
// RedactSecret). Redirects are followed within the base URL's origin only, and only for requests without a body.
// An answer may hold at most 64 MiB; reading a successful one stops after its first JSON value.
class Client : public Fetcher, public Poller {
 public:
  // Keeps both texts as given: no slash is added to or removed from `baseURL`; an empty token sends no
  // Authorization header. Contacts nobody.
  Client(std::string baseURL, std::string token);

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

  DeviceStart StartDeviceLogin();
  // A 410 answer (expired code) is a result, not an error: its status is whatever its body says.
  DevicePollResult PollDeviceLogin(const std::string& deviceCode) override;

 private:
  using Query = std::map<std::string, std::vector<std::string>>;

  // One request that wants no result: any status below 400 is success and the answer's body is not used.
  void Send(std::string_view method, const std::string& path, const std::optional<util::JSON>& body = {});

  // One request whose answer is handed to `decode` as its first JSON value (null for a 204) and returned decoded.
  template <class Decode>
  auto Receive(std::string_view method, const std::string& path, Decode decode,
               const std::optional<util::JSON>& body = {}, const Query& query = {});

  // Sends the request: `body` as compact JSON (keys sorted) with Content-Type: application/json, `query`
  // form-encoded in key order. A status of 400 or higher is an APIError.
  HttpResponse Exchange(std::string_view method, const std::string& path, const std::optional<util::JSON>& body,
                        const Query& query, bool wantsResult);

  // Runs `operation`; an error whose text holds the token comes out with the token written as "***".
  template <class Operation>
  auto Redacting(Operation operation);

  std::string baseURL_;
  std::string token_;
  HttpSession http_;
};

// `text` with every copy of `secret` written as "***"; a secret shorter than 8 characters is left alone, since it
// would match ordinary text.
std::string RedactSecret(std::string text, std::string_view secret);

template <class Operation>
auto Client::Redacting(Operation operation) {
  try {
    return operation();
  } catch (const APIError&) {
    throw;  // redacted when it was made
  } catch (const TransportError& e) {
    std::string shown = RedactSecret(e.what(), token_);
    if (shown == e.what()) throw;
    throw TransportError(std::move(shown));
  } catch (const Error& e) {
    std::string shown = RedactSecret(e.what(), token_);
    if (shown == e.what()) throw;
    throw Error(std::move(shown));
  }
}

template <class Decode>
auto Client::Receive(std::string_view method, const std::string& path, Decode decode,
                     const std::optional<util::JSON>& body, const Query& query) {
  return Redacting([&] {
    const HttpResponse answer = Exchange(method, path, body, query, true);
    return decode(answer.status == 204 ? util::JSON() : util::ParseFirstJSON(answer.body));
  });
}

}  // namespace vorn::client
