/*
 * Exercises Store through its public methods, checking return values and the statuses that
 * RequestError carries. Most tests share a fixture that creates project shop with the namespace
 * api and gives the store a clock that reads a field the test can move forward, so createdAt
 * values can be predicted. StatusOf turns any call into 0 or the error's status, so each rejection
 * is checked by its number. The last two tests send the state through ToJSON and LoadJSON and feed
 * LoadJSON documents of the wrong shape.
 */
#include "cmd/vorn-dev-service/store.h"

#include <gtest/gtest.h>

#include "cmd/vorn-dev-service/request_error.h"

namespace vorn::devservice {
namespace {

// The status a call fails with, or 0 when it succeeds.
template <class Call>
int StatusOf(Call call) {
  // Only RequestError is caught; any other exception, vorn::Error included, leaves StatusOf and
  // fails the test instead of being read as a status.
  try {
    call();
  } catch (const RequestError& e) {
    return e.Status();
  }
  // A call that returns normally gives 0, which is not one of the statuses the tests expect.
  return 0;
}

class DevServiceStoreTest : public ::testing::Test {
 protected:
  // Every TEST_F starts from the same project, with its three default stages and the single
  // namespace api.
  DevServiceStoreTest() {
    store_.CreateProject("shop", "Shop");
    store_.AddNamespace("shop", "api", "services/api/**");
  }

  // The store reads this value in seconds; tests add 60 to move time forward between two sets.
  std::int64_t now_ = 1'780'000'000;  // 2026-05-28T20:26:40Z
  // The lambda captures this and reads now_ at each call, so later changes to now_ reach the
  // store. now_ is declared above store_, so it already holds its value when the constructor body
  // calls the store.
  Store store_{[this] { return now_; }};
};

// A slug must be unique and non-empty, and an unknown slug is a 404 even for a read.
TEST_F(DevServiceStoreTest, NewProjectHasThreeStagesAndDuplicateSlugConflicts) {
  std::vector<std::string> names;
  for (const Stage& stage : store_.Stages("shop")) names.push_back(stage.name);
  EXPECT_EQ(names, (std::vector<std::string>{"local", "staging", "production"}));
  // Index 2 is production, so its id is stg_ followed by the stage name.
  EXPECT_EQ(store_.Stages("shop")[2].id, "stg_production");

  EXPECT_EQ(StatusOf([&] { store_.CreateProject("shop", "again"); }), 409);
  EXPECT_EQ(StatusOf([&] { store_.CreateProject("", "x"); }), 400);
  EXPECT_EQ(StatusOf([&] { store_.Stages("nope"); }), 404);
}

TEST_F(DevServiceStoreTest, VariantsHangOffTopLevelStagesOnly) {
  const Stage eu = store_.AddStage("shop", "production-eu", "stg_production");
  EXPECT_EQ(eu.parentId, "stg_production");
  // With three stages already present, the variant gets position 4.
  EXPECT_EQ(eu.position, 4);
  // A variant cannot be the parent of another variant, and an unknown parent id counts as invalid
  // input (400), not 404; a top-level name that is already taken is a conflict (409).
  EXPECT_EQ(StatusOf([&] { store_.AddStage("shop", "eu-2", eu.id); }), 400);
  EXPECT_EQ(StatusOf([&] { store_.AddStage("shop", "x", std::string("stg_missing")); }), 400);
  EXPECT_EQ(StatusOf([&] { store_.AddStage("shop", "local", std::nullopt); }), 409);
}

TEST_F(DevServiceStoreTest, SecretVersionsCreatedAtAndTombstones) {
  const Scope scope{"shop", "local", "api"};
  // The first set gives version 1 and a createdAt that is the clock value written as an RFC 3339
  // UTC time.
  const SecretInfo first = store_.SetSecret(scope, "DB_URL", "one");
  EXPECT_EQ(first.version, 1);
  EXPECT_EQ(first.createdAt, "2026-05-28T20:26:40Z");

  now_ += 60;
  // A second set 60 seconds later raises the version to 2 but keeps the createdAt of the first
  // set.
  const SecretInfo second = store_.SetSecret(scope, "DB_URL", "two");
  EXPECT_EQ(second.version, 2);
  EXPECT_EQ(second.createdAt, first.createdAt);
  EXPECT_EQ(store_.GetSecret(scope, "DB_URL"), "two");

  // After the delete the name is hidden from get, list and resolve. A second delete is a 404
  // because only live secrets are found.
  store_.DeleteSecret(scope, "DB_URL");
  EXPECT_EQ(StatusOf([&] { store_.GetSecret(scope, "DB_URL"); }), 404);
  EXPECT_EQ(StatusOf([&] { store_.DeleteSecret(scope, "DB_URL"); }), 404);
  EXPECT_TRUE(store_.ListSecrets(scope).empty());
  EXPECT_TRUE(store_.Resolve(scope).empty());

  now_ += 60;
  // A set over the tombstone goes on to version 3 and takes a new createdAt, now 120 seconds after
  // the first one.
  const SecretInfo revived = store_.SetSecret(scope, "DB_URL", "three");
  EXPECT_EQ(revived.version, 3);
  EXPECT_EQ(revived.createdAt, "2026-05-28T20:28:40Z");
}

TEST_F(DevServiceStoreTest, ScopesAreSeparateAndMustExist) {
  // Each stage and namespace pair holds its own secrets: K is stored three times with three
  // values, and the root scope lists only its own copy.
  store_.SetSecret({"shop", "local", ""}, "K", "root");
  store_.SetSecret({"shop", "local", "api"}, "K", "api");
  store_.SetSecret({"shop", "staging", ""}, "K", "staging");
  EXPECT_EQ(store_.GetSecret({"shop", "local", ""}, "K"), "root");
  EXPECT_EQ(store_.GetSecret({"shop", "local", "api"}, "K"), "api");
  EXPECT_EQ(store_.ListSecrets({"shop", "local", ""}).size(), 1u);

  // An unknown stage or namespace is a 404, an empty secret name is a 400, and an unknown project
  // is a 404 even for Resolve.
  EXPECT_EQ(StatusOf([&] { store_.SetSecret({"shop", "dev", ""}, "K", "v"); }), 404);
  EXPECT_EQ(StatusOf([&] { store_.SetSecret({"shop", "local", "web"}, "K", "v"); }), 404);
  EXPECT_EQ(StatusOf([&] { store_.SetSecret({"shop", "local", ""}, "", "v"); }), 400);
  EXPECT_EQ(StatusOf([&] { store_.Resolve({"nope", "local", ""}); }), 404);
}

TEST_F(DevServiceStoreTest, NamespaceNamesAndRemoval) {
  // Names are unique within a project. A name with a dot, the name secrets and an empty path glob
  // are all rejected as invalid input.
  EXPECT_EQ(StatusOf([&] { store_.AddNamespace("shop", "api", "x/**"); }), 409);
  EXPECT_EQ(StatusOf([&] { store_.AddNamespace("shop", "a.b", "x/**"); }), 400);
  EXPECT_EQ(StatusOf([&] { store_.AddNamespace("shop", "secrets", "x/**"); }), 400);
  EXPECT_EQ(StatusOf([&] { store_.AddNamespace("shop", "web", ""); }), 400);

  // Namespace ids are opaque, so the test reads the id of api instead of building it.
  const std::string apiId = store_.Namespaces("shop").at(0).id;
  store_.SetSecret({"shop", "local", "api"}, "K", "v");
  // Deletion takes the id, not the name, and removes K together with the namespace.
  store_.DeleteNamespace("shop", apiId);
  EXPECT_TRUE(store_.Namespaces("shop").empty());
  EXPECT_EQ(StatusOf([&] { store_.DeleteNamespace("shop", apiId); }), 404);

  // A namespace registered again under the old name starts empty.
  const Namespace again = store_.AddNamespace("shop", "api", "services/api/**");
  // The new registration gets a different id, and the K stored under the old one is gone.
  EXPECT_NE(again.id, apiId);
  EXPECT_TRUE(store_.ListSecrets({"shop", "local", "api"}).empty());
}

// Configs follow stage order, each stage's root config before its namespace config. Ids are cfg_
// plus the stage name, with the namespace name and a dot in front for a namespace config.
TEST_F(DevServiceStoreTest, ConfigsFollowStagesAndNamespaces) {
  store_.AddStage("shop", "production-eu", "stg_production");
  std::vector<std::string> seen;
  // A missing namespace prints as (root), so both kinds of config fit in one comparable string.
  for (const Config& c : store_.Configs("shop")) seen.push_back(c.id + " " + c.env + " " + c.ns.value_or("(root)"));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"cfg_local local (root)", "cfg_api.local local api", "cfg_staging staging (root)",
                                      "cfg_api.staging staging api", "cfg_production production (root)",
                                      "cfg_api.production production api", "cfg_production-eu production-eu (root)",
                                      "cfg_api.production-eu production-eu api"}));
}

TEST_F(DevServiceStoreTest, VariantResolvesOverItsParentAndBatchLeavesOutUnknownNamespaces) {
  store_.AddStage("shop", "production-eu", "stg_production");
  store_.SetSecret({"shop", "production", ""}, "REGION", "us");
  store_.SetSecret({"shop", "production", ""}, "DB", "db-main");
  store_.SetSecret({"shop", "production-eu", ""}, "REGION", "eu");
  store_.SetSecret({"shop", "production-eu", "api"}, "TOKEN", "t");

  // production-eu takes DB from production and lays its own REGION eu over the parent's us;
  // resolving the parent is unaffected.
  EXPECT_EQ(store_.Resolve({"shop", "production-eu", ""}), (SecretValues{{"DB", "db-main"}, {"REGION", "eu"}}));
  EXPECT_EQ(store_.Resolve({"shop", "production", ""}), (SecretValues{{"DB", "db-main"}, {"REGION", "us"}}));

  // ghost is not registered and is left out, so the map holds two entries. The api entry holds
  // only TOKEN because a namespace does not inherit from the root scope.
  const auto batch = store_.ResolveBatch("shop", "production-eu", {"", "api", "ghost"});
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch.at("").at("REGION"), "eu");
  EXPECT_EQ(batch.at("api"), (SecretValues{{"TOKEN", "t"}}));
  // An unknown stage fails the whole batch with 404.
  EXPECT_EQ(StatusOf([&] { store_.ResolveBatch("shop", "qa", {""}); }), 404);
}

TEST_F(DevServiceStoreTest, JsonRoundTripKeepsEverythingIncludingTombstones) {
  store_.AddStage("shop", "production-eu", "stg_production");
  store_.SetSecret({"shop", "local", "api"}, "K", "v1");
  store_.SetSecret({"shop", "local", "api"}, "K", "v2");
  store_.SetSecret({"shop", "local", ""}, "GONE", "x");
  store_.DeleteSecret({"shop", "local", ""}, "GONE");

  // Its clock always returns 0, so equal dumps show that the loaded createdAt values are kept
  // rather than taken from the clock.
  Store reloaded([] { return 0; });
  // Dumping to text and parsing it again checks the persisted form, not only the JSON held in
  // memory.
  reloaded.LoadJSON(util::JSON::parse(util::DumpJSON(store_.ToJSON())));
  EXPECT_EQ(util::DumpJSON(reloaded.ToJSON()), util::DumpJSON(store_.ToJSON()));
  EXPECT_EQ(reloaded.GetSecret({"shop", "local", "api"}, "K"), "v2");
  // The tombstone survives the reload: the next set is version 2, not 1.
  EXPECT_EQ(reloaded.SetSecret({"shop", "local", ""}, "GONE", "y").version, 2);
}

TEST(DevServiceStoreLoad, RejectsDocumentsOfTheWrongShape) {
  // Each document breaks the expected shape once: an object instead of a list, stages as an
  // object, a secret as a number, and deleted as a string. The expected error here is vorn::Error,
  // not RequestError.
  for (const char* text : {R"({"slug":"x"})", R"([{"slug":"x","stages":{}}])", R"([{"slug":"x","secrets":[1]}])",
                           R"([{"slug":"x","secrets":[{"deleted":"no"}]}])"}) {
    // Each case gets a fresh store, so one failed load cannot affect the next.
    Store store([] { return 0; });
    EXPECT_THROW(store.LoadJSON(util::JSON::parse(text)), Error) << text;
  }
}

}  // namespace
}  // namespace vorn::devservice
