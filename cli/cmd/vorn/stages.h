#pragma once

#include <string>
#include <vector>

#include "internal/client/records.h"
#include "internal/util/json.h"

namespace vorn::cmd {

// The stage list as an outline: root stages (and stages whose parent is no root stage of the list) at their own
// place, each root stage followed by its variants indented by two blanks.
std::string formatStages(const std::vector<client::Stage>& stages);

// The same outline as the {"stages": [...]} document of --json.
util::OrderedJSON stagesJSON(const std::vector<client::Stage>& stages);

}  // namespace vorn::cmd
