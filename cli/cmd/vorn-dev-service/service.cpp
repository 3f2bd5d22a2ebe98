#include "cmd/vorn-dev-service/service.h"

#include "cmd/vorn-dev-service/installer.h"

#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "cmd/vorn-dev-service/request_error.h"
#include "cmd/vorn-dev-service/request_guards.h"
#include "cmd/vorn-dev-service/state_file.h"
#include "cmd/vorn-dev-service/verification_page.h"
#include "internal/util/text.h"
#include "internal/util/time.h"

namespace vorn::devservice {

namespace {

// Both the only bind address and the host written into the installer's download URL.
constexpr const char* kHost = "127.0.0.1";
// Enough workers that 50 clients holding keep-alive connections are all served at once.
constexpr std::size_t kWorkerThreads = 64;
// 8 << 20 is 8,388,608 bytes, the largest request payload httplib is told to accept.
constexpr std::size_t kMaxBodyBytes = 8 << 20;
// Matches any decoded path, line breaks included; the router then works on the raw target.
constexpr const char* kAnyPath = R"([\s\S]*)";

// The JSON object of a request body; anything malformed or missing is a 400.
class JsonBody {
 public:
  // Any parse failure becomes a 400 that keeps the parser's message after "request body: ".
  // Well-formed JSON that is not an object, such as "[]", is refused as well.
  explicit JsonBody(const std::string& text) {
    try {
      json_ = util::ParseJSON(text);
    } catch (const Error& e) {
      throw RequestError(400, std::string("request body: ") + e.what());
    }
    if (!json_.is_object()) throw RequestError(400, "request body must be a JSON object");
  }

  // Goes through OptionalText, so an absent field and an explicit null both end as "missing
  // field", while a non-string value gets the type error instead.
  std::string Text(std::string_view key) const {
    std::optional<std::string> text = OptionalText(key);
    if (!text) throw RequestError(400, "missing field " + util::Quote(key));
    return *text;
  }

  // Null is treated like absence, so {"name":null} yields nullopt, but {"name":5} is a 400.
  std::optional<std::string> OptionalText(std::string_view key) const {
    const util::JSON* field = util::FindField(json_, key);
    if (field == nullptr || field->is_null()) return std::nullopt;
    if (!field->is_string()) throw RequestError(400, "field " + util::Quote(key) + " must be a string");
    return field->get<std::string>();
  }

  // An empty array passes. Every element must be a string, so ["",1] is refused as a whole rather
  // than filtered.
  std::vector<std::string> TextList(std::string_view key) const {
    const util::JSON* field = util::FindField(json_, key);
    if (field == nullptr || field->is_null()) throw RequestError(400, "missing field " + util::Quote(key));
    const bool allTexts =
        field->is_array() && std::ranges::all_of(*field, [](const util::JSON& element) { return element.is_string(); });
    if (!allTexts) throw RequestError(400, "field " + util::Quote(key) + " must be a list of strings");
    return field->get<std::vector<std::string>>();
  }

 private:
  util::JSON json_;
};

// An empty value counts as missing, so "?project=" is refused exactly like a query without
// project.
std::string RequiredQuery(const httplib::Request& request, const std::string& key) {
  std::string value = request.get_param_value(key);
  if (value.empty()) throw RequestError(400, "missing query parameter " + util::Quote(key));
  return value;
}

// The scheme is compared case-insensitively, and the header must be longer than "bearer ", so the
// token is never empty. For example "Bearer abc" yields "abc", while "Bearer " or "Basic abc"
// yields nullopt. Everything after the scheme, inner spaces included, is the token.
std::optional<std::string> BearerToken(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view kScheme = "bearer ";
  if (header.size() <= kScheme.size()) return std::nullopt;
  if (!util::EqualFoldASCII(std::string_view(header).substr(0, kScheme.size()), kScheme)) return std::nullopt;
  return header.substr(kScheme.size());
}

// Pages must not be framed by other sites (a hidden Approve button) nor kept in caches.
Reply PageReply(int status, std::string html) {
  // Every HTML page of the device login goes through here, so the two headers below are set on
  // each of them.
  Reply reply = HtmlReply(status, std::move(html));
  reply.headers.emplace("X-Frame-Options", "DENY");
  reply.headers.emplace("Cache-Control", "no-store");
  return reply;
}

// Copies status, headers and body with its content type from the service's own Reply into
// httplib's response.
void WriteReply(const Reply& reply, httplib::Response& response) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  response.set_content(reply.body, reply.contentType);
}

// Keeps the order in which the store returns the records; no records gives [] rather than null.
util::OrderedJSON ListOf(const auto& records) {
  util::OrderedJSON list = util::OrderedJSON::array();
  for (const auto& record : records) list.push_back(ToJSON(record));
  return list;
}

// Must run inside options_'s initializer: store_ and auth_ are built from options_.clock right
// after it, and an empty clock would reach them.
ServiceOptions WithDefaults(ServiceOptions options) {
  if (!options.clock) options.clock = util::NowUnix;
  return options;
}

// An empty certificate path means plain HTTP, and the key path is then ignored. is_valid() is
// false when either file is unreadable or the two do not belong together.
std::unique_ptr<httplib::Server> MakeServer(const ServiceOptions& options) {
  if (options.tlsCertPath.empty()) return std::make_unique<httplib::Server>();
  auto server = std::make_unique<httplib::SSLServer>(options.tlsCertPath.c_str(), options.tlsKeyPath.c_str());
  if (!server->is_valid()) {
    throw Error("cannot serve TLS with certificate " + util::Quote(options.tlsCertPath) + " and key " +
                util::Quote(options.tlsKeyPath) + " (unreadable, not PEM, or not a pair)");
  }
  return server;
}

}  // namespace

// Members are initialised in declaration order, options_ first, so the defaulted clock is in place
// before store_ and auth_ copy it. The state is loaded before any route exists.
DevService::DevService(ServiceOptions options)
    : options_(WithDefaults(std::move(options))),
      store_(options_.clock),
      auth_(options_.clock, options_.device),
      server_(MakeServer(options_)) {
  LoadState();
  ConfigureServer();
  AddRoutes();
}

void DevService::ConfigureServer() {
  // set_mount_point fails when the folder is not a directory. httplib serves its files itself, so
  // they never reach Answer and need no token.
  if (!options_.releaseDir.empty() && !server_->set_mount_point("/latest/", options_.releaseDir)) {
    throw Error("release dir " + util::Quote(options_.releaseDir) + " is not a directory");
  }
  // httplib takes ownership of the queue it is handed.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // Larger payloads are refused by httplib before any handler sees them.
  server_->set_payload_max_length(kMaxBodyBytes);
  // httplib writes an answer's head and body separately; with Nagle's algorithm the body then waits for the
  // client's delayed ACK (40 ms) on every kept-alive request after the first. Accepted sockets inherit this.
  server_->set_tcp_nodelay(true);
  // httplib's default adds SO_REUSEPORT, with which a second service would silently share a port in use instead
  // of failing to start. Only the listening socket passes through here; Listen() needs it.
  server_->set_socket_options([this](socket_t socket) {
    // SO_REUSEADDR lets a restarted service rebind a port whose old connections are still closing.
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    listeningSocket_ = socket;
  });
  // One handler shared by the catch-all GET, POST and DELETE routes below.
  const httplib::Server::Handler respond = [this](const httplib::Request& request, httplib::Response& response) {
    Respond(request, response);
  };
  // By HTTP a request without a length and without chunks has no body, but httplib would wait for one until the
  // peer closes the connection (as `curl -X POST` leaves it open): answer those POSTs before it tries.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    // slowHeads_ exists only after Listen. It is told that this peer's request head has arrived,
    // keyed by remote address and port.
    if (slowHeads_) slowHeads_->HeadRead(request.remote_addr, request.remote_port);
    // Checked before anything is served, the release folder included.
    if (!IsLoopbackHost(request.get_header_value("Host"))) {
      WriteReply(TextReply(403, "only requests to a loopback host name or address are served"), response);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Only a POST with neither Content-Length nor Transfer-Encoding is answered here, with an
    // empty body. Every other request goes on to httplib's normal handling.
    if (request.method != "POST" || request.has_header("Content-Length") || request.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    Respond(request, response);
    return httplib::Server::HandlerResponse::Handled;
  });
  // The patterns match any path, so every GET, POST and DELETE reaches Respond, and router_ alone
  // decides what the raw target means.
  server_->Get(kAnyPath, respond);
  server_->Post(kAnyPath, respond);
  server_->Delete(kAnyPath, respond);
  // Runs after each answer. Besides logging, it tells slowHeads_ that this peer's exchange is
  // done.
  server_->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    if (slowHeads_) slowHeads_->Answered(request.remote_addr, request.remote_port);
    if (!options_.log) return;
    // The raw path without the query: no codes in the log, and no decoded control characters.
    const std::string path = request.target.substr(0, request.target.find('?'));
    options_.log(request.method + " " + path + " " + std::to_string(response.status));
  });
}

int DevService::Listen(int port) {
  // Port 0 asks httplib for any free port, which it returns, or a negative number on failure.
  // Otherwise the bool result maps to the requested port or -1, so bound <= 0 catches both
  // failures.
  const int bound = port == 0 ? server_->bind_to_any_port(kHost) : (server_->bind_to_port(kHost, port) ? port : -1);
  if (bound <= 0) throw Error(std::string("cannot listen on ") + kHost + ":" + std::to_string(port));
  port_ = bound;
  // httplib listens with a backlog of 5, which a burst of 50 clients overflows (they fail with read errors).
  // Listening again on a listening socket only changes its backlog; should it fail, the old one still works.
  ::listen(listeningSocket_, SOMAXCONN);
  // Built only now, when the bound port is known; the pre-routing hook and the logger skip it
  // until then.
  slowHeads_ = std::make_unique<SlowHeadCloser>(bound, options_.headTimeout);
  return bound;
}

void DevService::Serve() {
  // Blocks the calling thread in httplib's accept loop; a false return becomes an Error.
  if (!server_->listen_after_bind()) throw Error("stopped accepting connections");
}

void DevService::Stop() { server_->stop(); }

bool DevService::IsRunning() const { return server_->is_running(); }

const char* DevService::Scheme() const { return options_.tlsCertPath.empty() ? "http" : "https"; }

// The device-login routes are public so that a client without a token can obtain one. All API
// routes need a bearer token.
void DevService::AddRoutes() {
  constexpr Access kPublic = Access::kPublic;
  constexpr Access kToken = Access::kBearerToken;
  router_.Add("POST", "/v1/auth/device/start", kPublic, [this](auto&, auto&) { return DeviceStart(); });
  router_.Add("POST", "/v1/auth/device/poll", kPublic, [this](auto& req, auto&) { return DevicePoll(req); });
  router_.Add("GET", "/device", kPublic, [this](auto& req, auto&) { return VerificationPage(req); });
  router_.Add("POST", "/device/approve", kPublic, [this](auto& req, auto&) { return ApproveDevice(req); });
  if (!options_.releaseDir.empty()) {
    router_.Add("GET", "/install.sh", kPublic, [this](auto&, auto&) {
      return TextReply(
          200, InstallerScript(std::string(Scheme()) + "://" + kHost + ":" + std::to_string(port_) + "/latest"));
    });
  }

  router_.Add("POST", "/v1/projects", kToken, [this](auto& req, auto&) { return CreateProject(req); });
  router_.Add("GET", "/v1/projects/{}/stages", kToken, [this](auto&, auto& p) { return ListStages(p[0]); });
  router_.Add("POST", "/v1/projects/{}/stages", kToken, [this](auto& req, auto& p) { return CreateStage(req, p[0]); });
  router_.Add("GET", "/v1/projects/{}/namespaces", kToken, [this](auto&, auto& p) { return ListNamespaces(p[0]); });
  router_.Add("POST", "/v1/projects/{}/namespaces", kToken,
              [this](auto& req, auto& p) { return CreateNamespace(req, p[0]); });
  router_.Add("DELETE", "/v1/projects/{}/namespaces/{}", kToken,
              [this](auto&, auto& p) { return DeleteNamespace(p[0], p[1]); });
  router_.Add("GET", "/v1/projects/{}/configs", kToken, [this](auto&, auto& p) { return ListConfigs(p[0]); });
  // Root-scope routes first: with "secrets" refused as a namespace name, .../{env}/secrets/{name} is never a
  // namespace's list.
  AddSecretRoutes(false);
  // Both calls register under the same patterns, apart from one extra {} segment for the
  // namespace.
  AddSecretRoutes(true);
  router_.Add("GET", "/v1/resolve", kToken, [this](auto& req, auto&) { return Resolve(req); });
  router_.Add("POST", "/v1/resolve/batch", kToken, [this](auto& req, auto&) { return ResolveBatch(req); });
}

void DevService::AddSecretRoutes(bool namespaced) {
  // Root scope: project, then env. Namespaced scope: project, env, then namespace. The item path
  // adds the secret name, so p.back() is always that name.
  const std::string list = namespaced ? "/v1/projects/{}/configs/{}/{}/secrets" : "/v1/projects/{}/configs/{}/secrets";
  const std::string item = list + "/{}";
  // For example ".../projects/shop/configs/local/api/secrets" gives Scope{"shop","local","api"},
  // while the root form gives Scope{"shop","local",""}.
  const auto scope = [namespaced](const PathParams& p) { return Scope{p[0], p[1], namespaced ? p[2] : ""}; };
  constexpr Access kToken = Access::kBearerToken;
  router_.Add("GET", list, kToken, [this, scope](auto&, auto& p) { return ListSecrets(scope(p)); });
  router_.Add("POST", list, kToken, [this, scope](auto& req, auto& p) { return SetSecret(req, scope(p)); });
  router_.Add("GET", item, kToken, [this, scope](auto&, auto& p) { return GetSecret(scope(p), p.back()); });
  router_.Add("DELETE", item, kToken, [this, scope](auto&, auto& p) { return DeleteSecret(scope(p), p.back()); });
}

void DevService::Respond(const httplib::Request& request, httplib::Response& response) {
  WriteReply(Answer(request), response);
}

Reply DevService::Answer(const httplib::Request& request) {
  try {
    // Works on the raw target, so escaped slashes stay inside one segment. A malformed escape such
    // as "%zz" yields nullopt and a 400.
    const std::optional<std::vector<std::string>> segments = DecodePathSegments(request.target);
    if (!segments) return TextReply(400, "malformed request path");
    // HEAD is routed like GET.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    const std::optional<Router::Match> match = router_.Find(method, *segments);
    // Unmatched paths also need a token: without a valid one, an unknown route answers 401 and
    // only with one does it answer 404.
    if ((!match || match->access == Access::kBearerToken) && !Authorized(request)) {
      Reply reply = TextReply(401, "missing or invalid bearer token");
      reply.headers.emplace("WWW-Authenticate", "Bearer");
      return reply;
    }
    if (!match) return TextReply(404, "not found");
    // Handlers signal client errors by throwing RequestError, which the first catch turns into its
    // status and message.
    return (*match->handler)(request, match->params);
  } catch (const RequestError& e) {
    return TextReply(e.Status(), e.what());
  } catch (const std::exception& e) {
    // Any other exception is logged with its message, while the client sees only a generic 500.
    if (options_.log) options_.log(std::string("internal error: ") + e.what());
    return TextReply(500, "internal error");
  }
}

// Takes mutex_ because the login handlers change auth_ concurrently.
bool DevService::Authorized(const httplib::Request& request) {
  const std::optional<std::string> token = BearerToken(request);
  if (!token) return false;
  std::lock_guard lock(mutex_);
  return auth_.Accepts(*token);
}

// With no path, or no file at the path (LoadStateFile gives nullopt), the service starts empty.
// Any loading error is rethrown with "state file <path>" in front.
void DevService::LoadState() {
  if (options_.statePath.empty()) return;
  const std::optional<util::JSON> state = LoadStateFile(options_.statePath);
  if (!state) return;
  try {
    util::RequireObject(*state, "state");
    const util::JSON* projects = util::FindField(*state, "projects");
    const util::JSON* tokenHashes = util::FindField(*state, "tokenHashes");
    // A missing field is passed on as a null JSON value, leaving its treatment to the loader.
    store_.LoadJSON(projects != nullptr ? *projects : util::JSON());
    auth_.LoadJSON(tokenHashes != nullptr ? *tokenHashes : util::JSON());
  } catch (const Error& e) {
    throw Error::Wrap("state file " + options_.statePath, e);
  }
}

// Requires mutex_ held by the caller, so that saves follow the order of changes. Both stores are
// written together into one file.
void DevService::Persist() {
  if (options_.statePath.empty()) return;
  try {
    SaveStateFile(options_.statePath, {{"projects", store_.ToJSON()}, {"tokenHashes", auth_.ToJSON()}});
  } catch (const Error& e) {
    // The change is in memory but not on disk: say so instead of reporting success.
    throw RequestError(500, std::string("change applied but state not saved: ") + e.what());
  }
}

Reply DevService::CreateProject(const httplib::Request& request) {
  // The body is parsed before locking, so a malformed request fails without ever holding mutex_.
  const JsonBody body(request.body);
  const std::string slug = body.Text("slug");
  const std::string name = body.OptionalText("name").value_or("");
  std::lock_guard lock(mutex_);
  // The store refuses a duplicate slug by throwing, which reaches the client as a 409.
  store_.CreateProject(slug, name);
  Persist();
  // When no name was given, the reply shows the slug as the name.
  return JsonReply(201, {{"slug", slug}, {"name", name.empty() ? slug : name}});
}

Reply DevService::ListStages(const std::string& project) {
  std::lock_guard lock(mutex_);
  return JsonReply(200, {{"stages", ListOf(store_.Stages(project))}});
}

Reply DevService::CreateStage(const httplib::Request& request, const std::string& project) {
  const JsonBody body(request.body);
  const std::string name = body.Text("name");
  const std::optional<std::string> parentId = body.OptionalText("parentStageId");
  std::lock_guard lock(mutex_);
  // A missing or null parentStageId passes nullopt, asking for a stage without a parent.
  const Stage stage = store_.AddStage(project, name, parentId);
  Persist();
  return JsonReply(201, ToJSON(stage));
}

Reply DevService::ListNamespaces(const std::string& project) {
  std::lock_guard lock(mutex_);
  return JsonReply(200, {{"namespaces", ListOf(store_.Namespaces(project))}});
}

Reply DevService::CreateNamespace(const httplib::Request& request, const std::string& project) {
  const JsonBody body(request.body);
  const std::string name = body.Text("name");
  const std::string pathGlob = body.Text("pathGlob");
  std::lock_guard lock(mutex_);
  const Namespace ns = store_.AddNamespace(project, name, pathGlob);
  Persist();
  return JsonReply(201, ToJSON(ns));
}

Reply DevService::DeleteNamespace(const std::string& project, const std::string& id) {
  std::lock_guard lock(mutex_);
  store_.DeleteNamespace(project, id);
  Persist();
  return NoContentReply();
}

Reply DevService::ListConfigs(const std::string& project) {
  std::lock_guard lock(mutex_);
  return JsonReply(200, {{"configs", ListOf(store_.Configs(project))}});
}

Reply DevService::ListSecrets(const Scope& scope) {
  std::lock_guard lock(mutex_);
  return JsonReply(200, {{"secrets", ListOf(store_.ListSecrets(scope))}});
}

Reply DevService::GetSecret(const Scope& scope, const std::string& name) {
  std::lock_guard lock(mutex_);
  return JsonReply(200, {{"value", store_.GetSecret(scope, name)}});
}

Reply DevService::SetSecret(const httplib::Request& request, const Scope& scope) {
  const JsonBody body(request.body);
  const std::string name = body.Text("name");
  const std::string value = body.Text("value");
  std::lock_guard lock(mutex_);
  const SecretInfo secret = store_.SetSecret(scope, name, value);
  Persist();
  return JsonReply(200, ToJSON(secret));
}

Reply DevService::DeleteSecret(const Scope& scope, const std::string& name) {
  std::lock_guard lock(mutex_);
  store_.DeleteSecret(scope, name);
  Persist();
  return NoContentReply();
}

Reply DevService::Resolve(const httplib::Request& request) {
  // namespace is optional; absent or empty means the root scope.
  const Scope scope{RequiredQuery(request, "project"), RequiredQuery(request, "env"),
                    request.get_param_value("namespace")};
  std::lock_guard lock(mutex_);
  return JsonReply(200, {{"secrets", ToJSON(store_.Resolve(scope))}});
}

Reply DevService::ResolveBatch(const httplib::Request& request) {
  const JsonBody body(request.body);
  const std::string project = body.Text("project");
  const std::string env = body.Text("env");
  const std::vector<std::string> namespaces = body.TextList("namespaces");
  std::lock_guard lock(mutex_);
  // Keyed by namespace name, with "" standing for the root scope.
  util::OrderedJSON results = util::OrderedJSON::object();
  for (const auto& [ns, values] : store_.ResolveBatch(project, env, namespaces)) {
    results[ns] = {{"secrets", ToJSON(values)}};
  }
  return JsonReply(200, {{"results", std::move(results)}});
}

// verification_uri is a bare path, which the client resolves against this service's own address.
Reply DevService::DeviceStart() {
  std::lock_guard lock(mutex_);
  const DeviceGrant grant = auth_.Start();
  return JsonReply(200, {{"device_code", grant.deviceCode},
                         {"user_code", grant.userCode},
                         {"verification_uri", "/device"},
                         {"expires_in", grant.expiresIn},
                         {"interval", grant.interval}});
}

Reply DevService::DevicePoll(const httplib::Request& request) {
  const std::string deviceCode = JsonBody(request.body).Text("device_code");
  std::lock_guard lock(mutex_);
  // Only an approved outcome changes auth_'s saved token hashes, so only that case calls Persist.
  const PollOutcome outcome = auth_.Poll(deviceCode);
  switch (outcome.state) {
    case LoginState::kPending: return JsonReply(200, {{"status", "pending"}});
    case LoginState::kExpired: return JsonReply(410, {{"status", "expired"}});
    case LoginState::kApproved:
      Persist();
      return JsonReply(
          200,
          {{"status", "approved"}, {"access_token", outcome.accessToken}, {"refresh_token", outcome.refreshToken}});
  }
  // Reached only for a value outside the three enumerators.
  throw std::logic_error("unhandled login state");
}

// Without a code the page asks for one. A pending code gets the approval form, an approved one a
// confirmation, and an expired or unknown code a 404 page.
Reply DevService::VerificationPage(const httplib::Request& request) {
  const std::string userCode = request.get_param_value("code");
  if (userCode.empty()) return PageReply(200, CodeEntryPage());
  std::lock_guard lock(mutex_);
  switch (auth_.Lookup(userCode)) {
    case LoginState::kPending: return PageReply(200, ApprovalPage(userCode));
    case LoginState::kApproved: return PageReply(200, ApprovedPage(userCode));
    case LoginState::kExpired: break;
  }
  return PageReply(404, UnknownCodePage(userCode));
}

Reply DevService::ApproveDevice(const httplib::Request& request) {
  // Only the approval page's own form may approve: not another site's form, nor its script.
  if (!IsSameOrigin(request.get_header_value("Origin"), Scheme(), request.get_header_value("Host"))) {
    return TextReply(403, "approvals are accepted only from this service's own page");
  }
  const std::string userCode = request.get_param_value("code");
  std::lock_guard lock(mutex_);
  // Any result other than kApproved, such as an expired or unknown code, gets the 404 page.
  if (auth_.Approve(userCode) == LoginState::kApproved) return PageReply(200, ApprovedPage(userCode));
  return PageReply(404, UnknownCodePage(userCode));
}

}  // namespace vorn::devservice
