#pragma once

#include <string>

#include "internal/client/client.h"

namespace vorn::cmd {

// Dotenv text: one NAME=value line per secret in byte order of the names. A value holding a blank, tab, line
// feed, double quote or dollar sign is written in double quotes with each double quote backslashed.
std::string formatDotenv(const client::SecretMap& secrets);

// Resolves one scope and prints it ("-" or "") or writes it to `outPath` with a report line.
void fetchSingle(client::Client& client, const std::string& project, const std::string& env, const std::string& ns,
                 const std::string& outPath);

}  // namespace vorn::cmd
