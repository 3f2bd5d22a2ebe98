#pragma once

#include <string>
#include <vector>

#include "internal/client/records.h"

namespace vorn::cmd {

// One top-level entry of the stage outline with the variants listed under it.
struct OutlineEntry {
  const client::Stage* stage;
  std::vector<const client::Stage*> variants;
};

// The stage list as an outline: root stages (and stages whose parent is no root stage of the list) at their own
// place, each root stage with the variants that name it, wherever they stand in the list. The entries point into
// `stages`.
std::vector<OutlineEntry> StageOutline(const std::vector<client::Stage>& stages);

// The outline as text, each variant indented by two blanks under its root stage.
std::string FormatStages(const std::vector<client::Stage>& stages);

}  // namespace vorn::cmd
