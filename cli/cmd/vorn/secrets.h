#pragma once

#include <string>

namespace vorn::cmd {

// The scope as the list header shows it: project/env, or project/env/ns.
std::string headerScope(const std::string& project, const std::string& env, const std::string& ns);

// The scope as the set and rm confirmations show it after "project/": env, or ns.env.
std::string confirmationScope(const std::string& env, const std::string& ns);

}  // namespace vorn::cmd
