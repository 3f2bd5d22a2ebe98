#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "internal/util/json.h"

namespace vorn::devservice {

struct Reply {
  int status = 200;
  std::string contentType;
  std::string body;
  httplib::Headers headers;
};

Reply TextReply(int status, std::string text);
Reply JsonReply(int status, const util::OrderedJSON& json);
Reply HtmlReply(int status, std::string html);
Reply NoContentReply();

// The path of a request target ("/a/b%2Fc?x=1") as decoded segments ({"a", "b/c"}), so that an escaped slash
// stays inside its segment. nullopt when the target is not a path or holds a broken % escape.
std::optional<std::vector<std::string>> DecodePathSegments(std::string_view target);

enum class Access { kPublic, kBearerToken };

using PathParams = std::vector<std::string>;
using Handler = std::function<Reply(const httplib::Request&, const PathParams&)>;

// Maps a method and decoded path segments to a handler. Patterns are paths whose "{}" segments match any one
// segment; the matched segments reach the handler in order. The first route added that matches wins.
class Router {
 public:
  struct Match {
    Access access;
    const Handler* handler;
    PathParams params;
  };

  void Add(std::string method, std::string_view pattern, Access access, Handler handler);
  std::optional<Match> Find(std::string_view method, const std::vector<std::string>& segments) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> pattern;
    Access access;
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace vorn::devservice
