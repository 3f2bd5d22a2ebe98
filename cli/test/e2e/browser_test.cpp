// Device login as a person does it: `vorn login` waits while someone approves its code on the service's
// verification page in a real browser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test/e2e/dev_service.h"
#include "test/e2e/harness.h"
#include "test/e2e/headless_browser.h"
#include "test/support/child_process.h"

namespace vorn::test {
namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;

TEST(BrowserTest, ApprovingOnTheVerificationPageCompletesLogin) {
  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  DevServiceProcess service;  // without --auto-approve: only the page can approve
  Sandbox sandbox;
  RunOptions options;
  options.stderrTo = File{sandbox.WorkPath("login.err")};
  ChildProcess login = sandbox.Start({"login", "--api-url", service.URL()}, options);

  ASSERT_EQ(login.ReadLine(deadline), "Open this URL to finish login (code is in the link, expires in 600s):");
  const std::string linkLine = login.ReadLine(deadline).value_or("");
  ASSERT_THAT(linkLine, StartsWith("  " + service.URL() + "/device?code="));
  const std::string link = linkLine.substr(2);
  const std::string code = link.substr(link.find("?code=") + 6);
  EXPECT_THAT(code, MatchesRegex("[A-Z]{4}-[A-Z]{4}"));
  EXPECT_EQ(login.ReadLine(deadline), "");
  EXPECT_EQ(login.ReadLine(deadline), "Waiting... press Ctrl-C to cancel.");

  HeadlessBrowser browser(deadline);
  browser.Open(link);
  browser.WaitUntil("document.getElementById('approve') !== null");
  EXPECT_EQ(browser.Evaluate("document.getElementById('user-code').textContent"), code);
  // Opening the page alone must not approve: asked again, the service still shows the code as pending.
  browser.Open(link);
  browser.WaitUntil("document.querySelector('h1') !== null");
  EXPECT_EQ(browser.Evaluate("document.querySelector('h1').textContent"), "Sign in to vorn");
  browser.WaitUntil("document.getElementById('approve') !== null");

  browser.Click("#approve");
  browser.WaitUntil("document.querySelector('h1').textContent === 'Approved'");
  EXPECT_EQ(login.ReadToEnd(deadline), "logged in.\n");
  EXPECT_EQ(login.Wait(deadline), 0);
  EXPECT_EQ(ReadText(sandbox.WorkPath("login.err")), "");

  const std::string credentialsPath = sandbox.Home() + "/.vorn/credentials";
  EXPECT_EQ(FileMode(credentialsPath), 0600);
  const nlohmann::json credentials = nlohmann::json::parse(ReadText(credentialsPath));
  EXPECT_EQ(credentials.at("api_url"), service.URL());
  // The token the login received is one the service accepts.
  const Result init = sandbox.Run({"init", "--project", "demo"});
  EXPECT_EQ(init.status, 0) << init.err;
}

}  // namespace
}  // namespace vorn::test
