// The service's endpoints: one request each, answers unwrapped from their envelopes.

#include "internal/client/client.h"
#include "internal/client/url.h"
#include "internal/client/wire.h"

namespace vorn::client {
namespace {

// What lies under `key` of an envelope answer; null when the answer or the key is absent.
const util::JSON& Unwrap(const util::JSON& answer, std::string_view key) {
  // One shared static null lets Unwrap return a reference in the absent cases without handing back
  // a temporary.
  static const util::JSON kNull;
  // A null answer yields null rather than an error. Any other answer must be an object, or the
  // "response" decoding error is thrown.
  if (answer.is_null()) return kNull;
  util::RequireObject(answer, "response");
  const util::JSON* field = util::FindField(answer, key);
  return field != nullptr ? *field : kNull;
}

// The decoder of an answer that carries a list of records under `key`.
template <class T, class Decode>
auto ListOf(std::string_view key, Decode decode) {
  // key is a string_view captured by value, so the text it views must outlive the decoder. Every
  // caller here passes a string literal.
  return [key, decode](const util::JSON& answer) {
    if (answer.is_null()) return std::vector<T>();
    util::RequireObject(answer, "response");
    // GetList decodes each element with decode. The tests show that a missing key gives an empty
    // list and a null element gives a record with empty fields.
    return util::GetList<T>(answer, key, decode);
  };
}

SecretMap DecodeResolved(const util::JSON& answer) {
  // A missing or null "secrets" reaches DecodeStringMap as null, which the tests show gives an
  // empty map.
  return util::DecodeStringMap(Unwrap(answer, "secrets"), "secrets");
}

std::map<std::string, SecretMap> DecodeBatch(const util::JSON& answer) {
  // Each key of results becomes one entry, so scopes the service left out are absent, while a
  // scope sent as null or without "secrets" maps to an empty SecretMap.
  const util::JSON& results = Unwrap(answer, "results");
  std::map<std::string, SecretMap> resolved;
  if (results.is_null()) return resolved;
  // An array or other non-object results fails with the field wording, unlike the "results entry"
  // wording used for a bad scope.
  if (!results.is_object()) util::ThrowWrongType(results, "results", "object");
  for (auto entry = results.begin(); entry != results.end(); ++entry) {
    const util::JSON& scope = entry.value();
    // A null scope skips the object check and goes to GetStringMap unchanged, ending up as an
    // empty map.
    if (!scope.is_null()) util::RequireObject(scope, "results entry");
    resolved[entry.key()] = util::GetStringMap(scope, "secrets");
  }
  return resolved;
}

std::string DecodeValue(const util::JSON& answer) {
  // A null answer gives ""; otherwise "value" must be a string, and a missing key also gives "".
  if (answer.is_null()) return "";
  util::RequireObject(answer, "response");
  return util::GetString(answer, "value");
}

// The project is escaped as one segment, so "a/../b" becomes "a%2F..%2Fb" and cannot climb the
// path.
std::string ProjectPath(const std::string& project) { return "/v1/projects/" + EscapePathSegment(project); }

// The environment comes before the namespace in the path.
std::string SecretsPath(const std::string& project, const std::string& env, const std::string& ns) {
  std::string path = ProjectPath(project) + "/configs/" + EscapePathSegment(env);
  // An empty namespace adds no segment: ("dev", "") gives .../configs/dev/secrets and ("dev",
  // "api") gives .../configs/dev/api/secrets.
  if (!ns.empty()) path += "/" + EscapePathSegment(ns);
  return path + "/secrets";
}

std::string SecretPath(const std::string& project, const std::string& env, const std::string& ns,
                       const std::string& name) {
  // The name is its own escaped segment, so "a/b" goes out as a%2Fb, while ".." stays as is.
  return SecretsPath(project, env, ns) + "/" + EscapePathSegment(name);
}

}  // namespace

SecretMap Client::Resolve(const std::string& project, const std::string& env, const std::string& ns) {
  // The wire order of the keys is alphabetical whatever order they are inserted in here.
  Query query{{"project", {project}}, {"env", {env}}};
  // An empty namespace omits the key rather than sending "namespace=".
  if (!ns.empty()) query["namespace"] = {ns};
  return Receive("GET", "/v1/resolve", DecodeResolved, {}, query);
}

std::map<std::string, SecretMap> Client::ResolveBatch(const std::string& project, const std::string& env,
                                                      const std::vector<std::string>& namespaces) {
  // Namespaces go as a JSON array in their given order, empty names included. Each one comes back
  // as its own key of "results".
  const util::JSON body{{"project", project}, {"env", env}, {"namespaces", namespaces}};
  return Receive("POST", "/v1/resolve/batch", DecodeBatch, body);
}

std::vector<Secret> Client::ListSecrets(const std::string& project, const std::string& env, const std::string& ns) {
  return Receive("GET", SecretsPath(project, env, ns), ListOf<Secret>("secrets", DecodeSecret));
}

std::string Client::GetSecret(const std::string& project, const std::string& env, const std::string& ns,
                              const std::string& name) {
  return Receive("GET", SecretPath(project, env, ns, name), DecodeValue);
}

void Client::SetSecret(const std::string& project, const std::string& env, const std::string& ns,
                       const std::string& name, const std::string& value) {
  // The write goes to the collection path with the name in the body. Send decodes no answer, so
  // any 2xx or 3xx body is accepted.
  Send("POST", SecretsPath(project, env, ns), util::JSON{{"name", name}, {"value", value}});
}

void Client::DeleteSecret(const std::string& project, const std::string& env, const std::string& ns,
                          const std::string& name) {
  // The delete addresses the secret by its own escaped segment and expects no answer body.
  Send("DELETE", SecretPath(project, env, ns, name));
}

std::vector<Config> Client::ListConfigs(const std::string& project) {
  return Receive("GET", ProjectPath(project) + "/configs", ListOf<Config>("configs", DecodeConfig));
}

std::vector<Namespace> Client::ListNamespaces(const std::string& project) {
  return Receive("GET", ProjectPath(project) + "/namespaces", ListOf<Namespace>("namespaces", DecodeNamespace));
}

Namespace Client::CreateNamespace(const std::string& project, const std::string& name, const std::string& pathGlob) {
  const util::JSON body{{"name", name}, {"pathGlob", pathGlob}};
  // The answer is the bare namespace record, with no envelope key around it.
  return Receive("POST", ProjectPath(project) + "/namespaces", DecodeNamespace, body);
}

void Client::DeleteNamespace(const std::string& project, const std::string& id) {
  // The id is escaped, so "id?#1" goes out as id%3F%231 and cannot start a query or fragment.
  Send("DELETE", ProjectPath(project) + "/namespaces/" + EscapePathSegment(id));
}

std::vector<Stage> Client::ListStages(const std::string& project) {
  return Receive("GET", ProjectPath(project) + "/stages", ListOf<Stage>("stages", DecodeStage));
}

void Client::CreateProject(const std::string& slug, const std::string& name) {
  Send("POST", "/v1/projects", util::JSON{{"name", name}, {"slug", slug}});
}

// A body-less POST whose answer is the bare start record.
DeviceStart Client::StartDeviceLogin() { return Receive("POST", "/v1/auth/device/start", DecodeDeviceStart); }

DevicePollResult Client::PollDeviceLogin(const std::string& deviceCode) {
  const util::JSON body{{"device_code", deviceCode}};
  try {
    DevicePollResult result = Receive("POST", "/v1/auth/device/poll", DecodeDevicePollResult, body);
    // A success with no status, or an empty one, counts as approved. That is how a 200 carrying
    // tokens or a 204 reads.
    if (result.Status.empty()) result.Status = "approved";
    return result;
  } catch (const APIError& e) {
    // Only 410 becomes a result; any other failure status leaves as the APIError.
    if (e.Status() != 410) throw;
    // An expired code answers 410 with a poll result; a body that is not one reads as an empty result.
    try {
      // Unlike a success, this parse of the saved body fails on trailing text, so
      // {"status":"expired"} followed by text gives an empty result.
      return DecodeDevicePollResult(util::ParseJSON(e.Body()));
    } catch (const Error&) {
      // Any decoding failure gives a default result whose Status is empty, not "approved".
      return {};
    }
  }
}

}  // namespace vorn::client
