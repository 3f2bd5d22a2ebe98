#include "cmd/vorn/stages.h"

#include <map>
#include <set>

#include "cmd/vorn/commands.h"
#include "cmd/vorn/output.h"
#include "cmd/vorn/scope.h"

namespace vorn::cmd {

namespace {

// One top-level entry of the outline with the variants listed under it.
struct OutlineEntry {
  const client::Stage* stage;
  std::vector<const client::Stage*> variants;
};

// A variant names a root stage of the list as its parent; it is shown under that parent wherever it stands.
std::vector<OutlineEntry> outline(const std::vector<client::Stage>& stages) {
  std::set<std::string> rootIDs;
  for (const client::Stage& s : stages) {
    if (!s.ParentStageID) rootIDs.insert(s.ID);
  }
  const auto isVariant = [&](const client::Stage& s) { return s.ParentStageID && rootIDs.count(*s.ParentStageID); };
  std::map<std::string, std::vector<const client::Stage*>> variantsByParent;
  for (const client::Stage& s : stages) {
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

}  // namespace

std::string formatStages(const std::vector<client::Stage>& stages) {
  if (stages.empty()) return "(no stages)\n";
  std::string text;
  for (const OutlineEntry& entry : outline(stages)) {
    text += entry.stage->Name + "\n";
    for (const client::Stage* variant : entry.variants) text += "  " + variant->Name + "\n";
  }
  return text;
}

util::OrderedJSON stagesJSON(const std::vector<client::Stage>& stages) {
  util::OrderedJSON list = util::OrderedJSON::array();
  for (const OutlineEntry& entry : outline(stages)) {
    util::OrderedJSON variants = util::OrderedJSON::array();
    for (const client::Stage* v : entry.variants) variants.push_back({{"id", v->ID}, {"name", v->Name}});
    list.push_back({{"id", entry.stage->ID}, {"name", entry.stage->Name}, {"variants", std::move(variants)}});
  }
  return {{"stages", std::move(list)}};
}

namespace {

void stagesList(bool json) {
  auto [project, client] = loadProjectClient();
  const std::vector<client::Stage> stages = client.ListStages(project);
  if (json) {
    fprintJSON(stdout, stagesJSON(stages));
  } else {
    WriteOut(stdout, formatStages(stages));
  }
}

}  // namespace

std::unique_ptr<Command> newStagesCmd() {
  auto group = std::make_unique<Command>("stages", "manage stages for the current project");
  group->SetHandler(rejectUnknownSubcommand);
  Command& list = group->Add(std::make_unique<Command>("list", "list stages and their variants"));
  list.AddBoolFlag("json", '\0', kJSONFlagHelp);
  list.SetHandler([](Command& cmd, const Args&) { stagesList(cmd.BoolFlag("json")); });
  return group;
}

}  // namespace vorn::cmd
