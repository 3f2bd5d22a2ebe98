#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "test/support/child_process.h"
#include "test/support/temp_dir.h"

namespace vorn::test {

// Debian's chromium without a window, driven through the DevTools protocol over an inherited socket rather than
// a debugging port, so nothing but the pages it opens touches the network. Every step fails with
// std::runtime_error once the deadline given at construction has passed.
class HeadlessBrowser {
 public:
  // Starts chromium with a new empty profile; throws when it is not installed.
  explicit HeadlessBrowser(Deadline deadline);
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // Opens `url` in a new tab, which the calls below then act on.
  void Open(const std::string& url);
  // The value of a JavaScript expression in the tab, as JSON; throws when it raises an exception.
  nlohmann::json Evaluate(const std::string& expression);
  // Waits until `expression` is true in the tab; pages that are still loading just count as not yet.
  void WaitUntil(const std::string& expression);
  // Clicks the middle of the element that `selector` finds, with the mouse, as a person would.
  void Click(const std::string& selector);

 private:
  // Sends one command and returns its result; events and other answers met on the way are skipped.
  nlohmann::json Call(const std::string& method, nlohmann::json params, bool inTab = true);
  nlohmann::json Receive(int id);

  Deadline deadline_;
  TempDir profile_;
  UniqueFd socket_;  // our end; chromium's end is its descriptors 3 (commands in) and 4 (answers out)
  std::unique_ptr<ChildProcess> chromium_;
  std::string received_;
  std::string session_;
  int lastId_ = 0;
};

}  // namespace vorn::test
