/*
 * Builds the listing behind "vorn stages list". StageOutline puts each variant (a stage whose
 * parent is a root stage of the same list) under that root. FormatStages turns that outline into
 * indented lines. The handler fetches the project's stages through the loaded client and writes
 * either JSON or that text.
 */
#include "cmd/vorn/stages.h"

#include <map>
#include <set>

#include "cmd/vorn/commands.h"
#include "cmd/vorn/jsonout.h"
#include "cmd/vorn/output.h"
#include "cmd/vorn/scope.h"

namespace vorn::cmd {

std::vector<OutlineEntry> StageOutline(const std::vector<client::Stage>& stages) {
  std::set<std::string> rootIDs;
  for (const client::Stage& s : stages) {
    if (!s.ParentStageID) rootIDs.insert(s.ID);
  }
  // A stage whose parent is not a root of this list counts as no variant. This covers a variant of
  // a variant or a parent that is absent. Such a stage keeps its own top-level entry, with no
  // variants under it.
  const auto isVariant = [&](const client::Stage& s) { return s.ParentStageID && rootIDs.contains(*s.ParentStageID); };
  std::map<std::string, std::vector<const client::Stage*>> variantsByParent;
  for (const client::Stage& s : stages) {
    // Variants keep their list order under their parent. For [a, b(parent a), c, d(parent a)], the
    // outline is a with b and d, then c.
    if (isVariant(s)) variantsByParent[*s.ParentStageID].push_back(&s);
  }
  std::vector<OutlineEntry> entries;
  for (const client::Stage& s : stages) {
    if (isVariant(s)) continue;
    OutlineEntry entry{&s, {}};
    if (!s.ParentStageID) {
      if (auto it = variantsByParent.find(s.ID); it != variantsByParent.end()) entry.variants = it->second;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string FormatStages(const std::vector<client::Stage>& stages) {
  if (stages.empty()) return "(no stages)\n";
  std::string text;
  for (const OutlineEntry& entry : StageOutline(stages)) {
    text += entry.stage->Name + "\n";
    for (const client::Stage* variant : entry.variants) text += "  " + variant->Name + "\n";
  }
  return text;
}

namespace {

void StagesList(bool json) {
  auto [project, client] = LoadProjectClient();
  const std::vector<client::Stage> stages = client.ListStages(project);
  if (json) {
    WriteJSON(stdout, StagesJSON(stages));
  } else {
    WriteOut(stdout, FormatStages(stages));
  }
}

}  // namespace

std::unique_ptr<Command> NewStagesCommand() {
  auto group = std::make_unique<Command>("stages", "manage stages for the current project");
  // Running the bare group prints its help, and an unknown subcommand name fails.
  group->SetHandler(RejectUnknownSubcommand);
  Command& list = group->Add(std::make_unique<Command>("list", "list stages and their variants"));
  list.AddBoolFlag("json", '\0', kJSONFlagHelp);
  list.SetHandler([](Command& cmd, const Args&) { StagesList(cmd.BoolFlag("json")); });
  return group;
}

}  // namespace vorn::cmd
