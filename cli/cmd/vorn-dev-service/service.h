#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "cmd/vorn-dev-service/device_auth.h"
#include "cmd/vorn-dev-service/router.h"
#include "cmd/vorn-dev-service/slow_head_closer.h"
#include "cmd/vorn-dev-service/store.h"
#include "internal/util/time.h"

namespace vorn::devservice {

struct ServiceOptions {
  std::string statePath;    // empty: the state lives in memory only
  std::string releaseDir;   // empty: nothing is served under /latest/, and no /install.sh
  std::string tlsCertPath;  // set: HTTPS with this PEM certificate chain and the key below; empty: plain HTTP
  std::string tlsKeyPath;
  DeviceSettings device;
  std::chrono::milliseconds headTimeout{10000};  // a connection whose request head takes longer is closed
  util::Clock clock;                             // empty: the system clock
  std::function<void(const std::string&)> log;   // one line per request; empty: silent
};

// The local service: the vorn API over HTTP or HTTPS on 127.0.0.1, its device-login pages, and optionally a release
// folder under /latest/ with the installer that installs from it at /install.sh. Requests are served by a pool of
// threads; one mutex guards all state.
class DevService {
 public:
  // Loads the state file when one is named and exists, and the TLS files when named; throws vorn::Error when one
  // cannot be used.
  explicit DevService(ServiceOptions options);
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // Binds 127.0.0.1 (never another address) to `port`, or to a free port when it is 0; returns the port.
  int Listen(int port);
  // Answers requests until Stop().
  void Serve();
  void Stop();
  bool IsRunning() const;
  // "https" when serving TLS, else "http".
  const char* Scheme() const;

 private:
  void ConfigureServer();
  void AddRoutes();
  void AddSecretRoutes(bool namespaced);
  void Respond(const httplib::Request& request, httplib::Response& response);
  Reply Answer(const httplib::Request& request);
  bool Authorized(const httplib::Request& request);
  void LoadState();
  void Persist();  // with mutex_ held

  Reply CreateProject(const httplib::Request& request);
  Reply ListStages(const std::string& project);
  Reply CreateStage(const httplib::Request& request, const std::string& project);
  Reply ListNamespaces(const std::string& project);
  Reply CreateNamespace(const httplib::Request& request, const std::string& project);
  Reply DeleteNamespace(const std::string& project, const std::string& id);
  Reply ListConfigs(const std::string& project);
  Reply ListSecrets(const Scope& scope);
  Reply GetSecret(const Scope& scope, const std::string& name);
  Reply SetSecret(const httplib::Request& request, const Scope& scope);
  Reply DeleteSecret(const Scope& scope, const std::string& name);
  Reply Resolve(const httplib::Request& request);
  Reply ResolveBatch(const httplib::Request& request);
  Reply DeviceStart();
  Reply DevicePoll(const httplib::Request& request);
  Reply VerificationPage(const httplib::Request& request);
  Reply ApproveDevice(const httplib::Request& request);

  ServiceOptions options_;
  std::mutex mutex_;
  Store store_;
  DeviceAuth auth_;
  Router router_;
  std::unique_ptr<httplib::Server> server_;  // an httplib::SSLServer when serving TLS
  socket_t listeningSocket_ = INVALID_SOCKET;
  int port_ = 0;                               // set by Listen
  std::unique_ptr<SlowHeadCloser> slowHeads_;  // set by Listen
};

}  // namespace vorn::devservice
