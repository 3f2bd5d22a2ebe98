/*
 * Tests ParseCommandLine. Every flag is read in both the separate and the '=' form, an empty list
 * keeps the defaults, and each kind of bad input throws vorn::Error with its exact one-line
 * message.
 */
#include "cmd/vorn-dev-service/command_line.h"

#include <gtest/gtest.h>

#include "internal/util/error.h"

namespace vorn::devservice {
namespace {

TEST(DevServiceCommandLine, ReadsEveryFlagInBothForms) {
  // Mixes separate and '=' forms in one list, so the index advance inside the value lambda is
  // exercised between neighbouring flags.
  const CommandLine line = ParseCommandLine({"--port", "0", "--state=/tmp/s.json", "--auto-approve", "--release-dir",
                                             "/tmp/rel", "--tls-cert", "/tmp/cert.pem", "--tls-key=/tmp/key.pem"});
  EXPECT_EQ(line.port, 0);
  EXPECT_EQ(line.statePath, "/tmp/s.json");
  EXPECT_EQ(line.releaseDir, "/tmp/rel");
  EXPECT_EQ(line.tlsCertPath, "/tmp/cert.pem");
  EXPECT_EQ(line.tlsKeyPath, "/tmp/key.pem");
  EXPECT_TRUE(line.autoApprove);
  EXPECT_FALSE(line.help);

  const CommandLine defaults = ParseCommandLine({});
  EXPECT_EQ(defaults.port, kDefaultPort);
  EXPECT_FALSE(defaults.autoApprove);
  EXPECT_TRUE(ParseCommandLine({"-h"}).help);
}

TEST(DevServiceCommandLine, RejectsBadArgumentsWithOneLine) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--port", "x"}, "invalid --port value \"x\""},
      {{"--port=65536"}, "invalid --port value \"65536\""},
      {{"--port", "-1"}, "invalid --port value \"-1\""},
      {{"--port", "80x"}, "invalid --port value \"80x\""},
      {{"--state"}, "flag needs a value: --state"},
      {{"--tls-cert", "c.pem"}, "--tls-cert and --tls-key must be given together"},
      {{"--tls-key=k.pem"}, "--tls-cert and --tls-key must be given together"},
      {{"--auto-approve=yes"}, "unknown argument \"--auto-approve=yes\" (see --help)"},
      {{"serve"}, "unknown argument \"serve\" (see --help)"},
  };
  // Every case must throw: reaching ADD_FAILURE means the parser accepted the input. Only
  // vorn::Error is caught, so any other exception type fails the test.
  for (const auto& [args, want] : cases) {
    try {
      ParseCommandLine(args);
      ADD_FAILURE() << "no error for " << args[0];
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), want);
    }
  }
}

}  // namespace
}  // namespace vorn::devservice
