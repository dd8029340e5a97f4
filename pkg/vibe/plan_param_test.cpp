/*
 * Checks both ways a plan reaches an action. An attached plan comes back with the same JSON
 * encoding. A client object is accepted with odd key case, unknown members and null env entries,
 * while wrong types are refused.
 */
#include "pkg/vibe/plan_param.hpp"

#include <gtest/gtest.h>

namespace ostrel::vibe {
namespace {

namespace json = platform::json;

Action withPlan(Param p) {
  Action a;
  a.params.emplace("plan", std::move(p));
  return a;
}

TEST(PlanFromAction, AttachedPlanOrAClientsObject) {
  EXPECT_FALSE(planFromAction(Action{}));
  const express::ExpressPlan planned = express::AnalyzeIntent("a postgres database", {});
  auto fromRef = planFromAction(withPlan(std::make_shared<const express::ExpressPlan>(planned)));
  ASSERT_TRUE(fromRef);
  EXPECT_EQ(json::encode(express::toJson(*fromRef)), json::encode(express::toJson(planned)));

  // What an edit delivers: the plan's JSON, keys in any case, numbers refused.
  auto edited = paramsFromJson(*json::decodeBody(
      R"({"plan":{"NAME":"My App","envVars":[{"key":"A","value":"1"},null],"extra":5}})"));
  auto fromObject = planFromAction(withPlan(edited->at("plan")));
  ASSERT_TRUE(fromObject);
  EXPECT_EQ(fromObject->Name, "My App");
  ASSERT_EQ(fromObject->EnvVars.size(), 2u);
  EXPECT_EQ(fromObject->EnvVars[0].Value, "1");

  // Each input fails a different check: a text, an array, a number name, an envVars object, a
  // number key, and a text entry.
  for (const char* bad : {R"("a text")", R"([1])", R"({"name":5})", R"({"envVars":{"key":"A"}})",
                          R"({"envVars":[{"key":1}]})", R"({"envVars":["x"]})"}) {
    EXPECT_FALSE(planFromAction(withPlan(jsonParam(*json::decodeBody(bad))))) << bad;
  }
}

}  // namespace
}  // namespace ostrel::vibe
