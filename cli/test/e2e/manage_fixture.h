// A logged-in sandbox whose work tree is the repository of project "shop" (defaultEnv dev), talking to a fake
// service: the setting of the project-management commands.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test/e2e/harness.h"
#include "test/support/fake_server.h"

namespace vorn::test {

class ManageTest : public ::testing::Test {
 protected:
  ManageTest() {
    sandbox.Login(server.BaseURL());
    sandbox.Repo("shop", "dev");
  }

  // Runs vorn in `cwd` of the work tree, with `stdin_text` as standard input (closed when absent).
  Result Run(const std::vector<std::string>& args, const std::string& cwd = "",
             const std::optional<std::string>& stdinText = std::nullopt) const {
    RunOptions options;
    options.cwd = cwd;
    options.stdinText = stdinText;
    return sandbox.Run(args, options);
  }

  // The requests received since the last call, each as "METHOD path[?query][ body]", oldest first. Requests for
  // `skipPath` (a lookup the command makes on the side) are left out.
  std::vector<std::string> TakeCalls(const std::string& skipPath = "") {
    std::vector<std::string> calls;
    for (const RecordedRequest& r : server.Requests()) {
      if (r.path != skipPath) calls.push_back(FormatCall(r));
    }
    server.ClearRequests();
    return calls;
  }

  FakeServer server;
  Sandbox sandbox;
};

// Expects a failure: exit status 1, nothing on standard output, exactly `err` on standard error.
inline void ExpectFailure(const Result& r, const std::string& err, const std::string& label) {
  EXPECT_EQ(r.status, 1) << label;
  EXPECT_EQ(r.out, "") << label;
  EXPECT_EQ(r.err, err) << label;
}

}  // namespace vorn::test
