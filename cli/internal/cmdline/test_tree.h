#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/cmdline/command.h"

namespace vorn::cmdline {

// What the handler of a test tree saw when it ran.
struct HandlerCall {
  Command* command = nullptr;
  std::vector<std::string> args;
};

// A small tree shaped like a real program: a group with inherited flags and leaves with argument rules, a
// command that passes on a command line, and commands with one-letter bool flags and a string default.
inline std::unique_ptr<Command> NewTestTree(HandlerCall& call) {
  const auto record = [&call](Command& command, const std::vector<std::string>& args) {
    call.command = &command;
    call.args = args;
  };
  auto root = std::make_unique<Command>("app", "an app");
  root->SetLong("An app.\n\nIt keeps secrets.\n");
  root->SetVersion("1.2.3");

  auto& secrets = root->Add(std::make_unique<Command>("secrets", "manage secrets"));
  secrets.AddStringFlag("env", 'e', "", "environment", Scope::Persistent);
  secrets.AddStringFlag("namespace", 'n', "", "namespace name", Scope::Persistent);
  secrets.SetHandler(record);
  auto& list = secrets.Add(std::make_unique<Command>("list", "list secrets"));
  list.AddBoolFlag("json", '\0', "output JSON");
  list.SetHandler(record);
  auto& get = secrets.Add(std::make_unique<Command>("get <NAME>", "print a secret"));
  get.SetArgs(ExactArgs(1));
  get.SetHandler(record);
  auto& set = secrets.Add(std::make_unique<Command>("set <NAME> [VALUE]", "set a secret (don't use VALUE)"));
  set.AddBoolFlag("stdin", '\0', "read value from stdin");
  set.SetArgs(RangeArgs(1, 2));
  set.SetHandler(record);

  auto& run = root->Add(std::make_unique<Command>("run -- <cmd> [args...]", "run a command"));
  run.AddStringFlag("env", 'e', "", "environment");
  run.AddBoolFlag("once", '\0', "production mode");
  run.SetArgs(MinimumNArgs(1));
  run.SetHandler(record);

  auto& fetch = root->Add(std::make_unique<Command>("fetch", "fetch things"));
  fetch.AddBoolFlag("all", 'a', "fetch all");
  fetch.AddBoolFlag("quiet", 'q', "say nothing");
  fetch.AddStringFlag("out", 'o', "", "output path; '-' writes to stdout");
  fetch.SetHandler(record);

  auto& init = root->Add(std::make_unique<Command>("init", "create things"));
  init.AddStringFlag("env", '\0', "local", "default environment");
  init.SetHandler(record);
  return root;
}

}  // namespace vorn::cmdline
