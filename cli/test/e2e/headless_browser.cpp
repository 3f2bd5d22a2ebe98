/*
 * Drives a headless chromium over its DevTools pipe. The constructor launches chromium with one
 * end of a socketpair as its fds 3 and 4. Call then sends NUL-terminated JSON commands with rising
 * ids, and Receive reads until the reply with that id arrives. Open attaches a tab session, and
 * Evaluate, WaitUntil and Click send their commands into it, so Open comes first. Every wait is
 * bounded by the single deadline given to the constructor. CommandFailed marks errors that
 * WaitUntil retries, and all other errors end the wait at once.
 */
#include "test/e2e/headless_browser.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vorn::test {

namespace {

using nlohmann::json;

// A command that chromium refused or a script that threw: the page may just not be ready yet.
class CommandFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// This clamps to zero once the deadline has passed, so callers can test count() == 0.
std::chrono::milliseconds TimeLeft(Deadline deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

std::vector<std::string> ChromiumCommandLine(const std::string& profile) {
  return {"chromium",
          "--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-quic",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--user-data-dir=" + profile,
          "--remote-debugging-pipe",
          "about:blank"};
}

}  // namespace

HeadlessBrowser::HeadlessBrowser(Deadline deadline) : deadline_(deadline) {
  int pair[2];
  // Close-on-exec keeps both ends out of other children; chromium gets its end only through
  // extraFds.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw std::system_error(errno, std::generic_category(), "socketpair");
  }
  socket_ = UniqueFd(pair[0]);
  // The parent's copy of chromium's end is closed when the constructor returns, whether or not the
  // launch succeeds.
  const UniqueFd theirs(pair[1]);

  ChildOptions options;
  options.out = File{"/dev/null"};
  // With --remote-debugging-pipe, chromium reads commands on fd 3 and writes replies on fd 4. Both
  // are the same socket here, so socket_ carries both directions.
  options.extraFds = {{3, theirs.get()}, {4, theirs.get()}};
  // Its own HOME too, so that nothing of the browser lands in the real one.
  options.env = HomeAndPath(profile_.Path());
  try {
    chromium_ = std::make_unique<ChildProcess>(ChromiumCommandLine(profile_.Join("data")), options);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string(e.what()) + " (scripts/bootstrap installs Debian's chromium)");
  }
}

HeadlessBrowser::~HeadlessBrowser() {
  try {
    // This is a browser-level command, so it carries no session. It can block until deadline_
    // while Receive waits for a reply.
    Call("Browser.close", json::object(), false);
  } catch (const std::exception&) {
    // It is ended by a signal below instead.
  }
  // Chromium gets at most five more seconds to exit.
  chromium_->Wait(std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

void HeadlessBrowser::Open(const std::string& url) {
  const json target = Call("Target.createTarget", {{"url", url}}, false);
  // With flatten, tab commands travel on the same pipe, tagged with the returned sessionId.
  const json attached = Call("Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}}, false);
  session_ = attached.at("sessionId").get<std::string>();
}

json HeadlessBrowser::Evaluate(const std::string& expression) {
  // returnByValue makes the script's result come back as JSON rather than as a remote object
  // handle.
  const json result = Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
  if (const auto thrown = result.find("exceptionDetails"); thrown != result.end()) {
    // If the exception has no description, "?" is shown instead.
    throw CommandFailed(expression + " threw " + thrown->value(json::json_pointer("/exception/description"), "?"));
  }
  // A result with no value, such as undefined, gives a null json.
  return result.at("result").value("value", json());
}

void HeadlessBrowser::WaitUntil(const std::string& expression) {
  std::string lastError;
  for (;;) {
    try {
      // Only a JSON true ends the wait, so truthy values such as 1 do not. Errors other than
      // CommandFailed propagate at once.
      if (Evaluate(expression) == true) return;
    } catch (const CommandFailed& e) {
      lastError = e.what();
    }
    // The deadline is checked after each attempt, so at least one evaluation runs even if the
    // deadline has already passed.
    if (TimeLeft(deadline_).count() == 0) {
      throw std::runtime_error("timed out waiting for " + expression +
                               (lastError.empty() ? "" : " (last error: " + lastError + ")"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void HeadlessBrowser::Click(const std::string& selector) {
  // Dumping the selector as JSON turns it into a quoted JavaScript string literal. A selector that
  // matches nothing makes the script throw, which surfaces as CommandFailed.
  const json middle = Evaluate("(() => { const r = document.querySelector(" + json(selector).dump() +
                               ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
  // A press followed by a release at the element's centre, in viewport coordinates, makes one left
  // click.
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    Call("Input.dispatchMouseEvent",
         {{"type", type}, {"x", middle.at(0)}, {"y", middle.at(1)}, {"button", "left"}, {"clickCount", 1}});
  }
}

json HeadlessBrowser::Call(const std::string& method, json params, bool inTab) {
  // Ids start at 1 and are never reused, so each reply can be matched to its command.
  const int id = ++lastId_;
  json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (inTab) command["sessionId"] = session_;
  // Messages on the pipe end with a NUL byte.
  const std::string text = command.dump() + '\0';
  // send may write only part of the text, so the loop resumes from `sent`.
  for (std::size_t sent = 0; sent < text.size();) {
    // MSG_NOSIGNAL: a browser that died fails this step instead of ending the test with SIGPIPE.
    const ssize_t n = ::send(socket_.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("chromium closed its DevTools connection before " + method);
    sent += static_cast<std::size_t>(n);
  }
  const json answer = Receive(id);
  if (const auto error = answer.find("error"); error != answer.end()) {
    throw CommandFailed(method + " failed: " + error->dump());
  }
  return answer.value("result", json::object());
}

json HeadlessBrowser::Receive(int id) {
  for (;;) {
    // Each complete message is consumed. Events and replies to other ids are dropped, and
    // unparseable text yields a discarded value whose find never matches.
    for (std::size_t end; (end = received_.find('\0')) != std::string::npos;) {
      json message = json::parse(received_.substr(0, end), nullptr, /*allow_exceptions=*/false);
      received_.erase(0, end + 1);
      const auto answerId = message.find("id");
      if (answerId != message.end() && *answerId == id) return message;
    }
    const std::chrono::milliseconds left = TimeLeft(deadline_);
    if (left.count() == 0) {
      throw std::runtime_error("chromium did not answer command " + std::to_string(id) + " in time");
    }
    pollfd ready{socket_.get(), POLLIN, 0};
    // Polling waits at most one second, so the deadline is rechecked regularly.
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (polled < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    // A timeout or an interrupted poll loops back to the deadline check.
    if (polled <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(socket_.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes means chromium closed its end.
    if (n <= 0) throw std::runtime_error("chromium ended its DevTools connection");
    received_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace vorn::test
