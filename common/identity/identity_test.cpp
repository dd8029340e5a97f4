#include "common/identity/identity.hpp"

#include <gtest/gtest.h>

namespace ostrel::identity {
namespace {

TEST(Role, SatisfiesByRank) {
  struct Case {
    const char* role;
    const char* needed;
    bool satisfies;
  } cases[] = {
      {"admin", "admin", true}, {"admin", "query", true},    {"publish", "admin", false}, {"query", "query", true},
      {"query", "publish", false}, {"root", "query", false}, {"admin", "root", false},    {"", "", false},
      {"Admin", "query", false},  // names are exact
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Role{c.role}.Satisfies(Role{c.needed}), c.satisfies) << c.role << " for " << c.needed;
  }
}

TEST(Role, SatisfiesAnyWithNoneNeededAsksForAValidRole) {
  EXPECT_TRUE(Role{"query"}.SatisfiesAny({}));
  EXPECT_FALSE(Role{"guest"}.SatisfiesAny({}));
  EXPECT_TRUE(Role{"publish"}.SatisfiesAny({Role{"admin"}, Role{"publish"}}));
  EXPECT_FALSE(Role{"query"}.SatisfiesAny({Role{"admin"}, Role{"publish"}}));
}

TEST(Assurance, MeetsByRankAndUnknownMinimumsAlwaysMet) {
  struct Case {
    const char* have;
    const char* minimum;
    bool meets;
  } cases[] = {{"high", "medium", true}, {"low", "medium", false}, {"medium", "medium", true},
               {"", "", true},           {"", "low", false},       {"low", "extreme", true}};
  for (const auto& c : cases) EXPECT_EQ(Assurance{c.have}.Meets(Assurance{c.minimum}), c.meets) << c.have << "/" << c.minimum;
}

TEST(Authorize, ReasonsInOrder) {
  const Principal p{"ostrel-api", "acme", Role{"publish"}, Assurance{"medium"}, {}};
  struct Case {
    const char* tenant;
    std::vector<Role> roles;
    const char* minimum;
    const char* reason;  // "" when allowed
  } cases[] = {
      {"acme", {Role{"query"}}, "medium", ""},
      {"", {}, "", ""},
      {"other", {Role{"admin"}}, "high", "tenant mismatch"},  // tenant is checked first
      {"acme", {Role{"admin"}}, "high", "role insufficient"},
      {"", {Role{"admin"}, Role{"publish"}}, "high", "assurance too low"},
  };
  for (const auto& c : cases) {
    auto denied = Authorize(p, c.tenant, c.roles, Assurance{c.minimum});
    if (*c.reason == '\0') {
      EXPECT_FALSE(denied) << denied->message();
    } else {
      ASSERT_TRUE(denied) << c.reason;
      EXPECT_EQ(denied->message(), std::string("identity: authorization denied: ") + c.reason);
    }
  }
}

TEST(JorvClaims, MemberOrderAndOmissions) {
  JorvClaims c{.sub = "ostrel-api", .tenant = "t", .role = {"admin"}, .assurance = {"high"}, .iss = "iss.example", .iat = 10, .exp = 70};
  EXPECT_EQ(platform::json::encode(toJson(c)),
            R"({"sub":"ostrel-api","tenant":"t","role":"admin","assurance":"high","aud":"","iss":"iss.example","iat":10,"exp":70})"
            "\n");
  c.amr = {"pwd"};
  c.iss.clear();
  c.iat = 0;
  c.jti = "j1";
  EXPECT_EQ(platform::json::encode(toJson(c)),
            R"({"sub":"ostrel-api","tenant":"t","role":"admin","assurance":"high","amr":["pwd"],"aud":"","exp":70,"jti":"j1"})"
            "\n");
  EXPECT_EQ(platform::json::encode(toJson(principalOf(JorvClaims{.sub = "s"}))),
            R"({"sub":"s","tenant":"","role":"","assurance":"","amr":[]})"
            "\n");
}

}  // namespace
}  // namespace ostrel::identity
