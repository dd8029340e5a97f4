/*
 * Checks the codec against the shared records: member order and omission when encoding, key
 * matching, null and unknown keys when decoding, and the exact error text for bad input.
 */
#include "ledger/types/codec.hpp"

#include <gtest/gtest.h>

#include "ledger/types/records.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::ledger::types {
namespace {

std::string compact(const Value& v) { return v.dump(); }

TEST(Codec, WritesMembersInOrderAndLeavesOutEmptyOptionalOnes) {
  Attestation a;
  a.digest = "sha256:aa";
  a.attestation_doc.text = R"({"b":1,"a":[true]})";
  a.signatures = {{"k1", "ed25519", "c2ln", ""}};
  a.created_at = *Time::parse("2026-01-31T09:15:00Z");
  EXPECT_EQ(compact(toJson(a)),
            R"({"digest":"sha256:aa","predicate_type":"","subject_digest":"","attestation_doc":{"b":1,"a":[true]},)"
            R"("signatures":[{"keyid":"k1","algorithm":"ed25519","value":"c2ln"}],"signer_identity":"",)"
            R"("trust_level":"","created_at":"2026-01-31T09:15:00Z"})");

  ProvenanceNode n;
  n.digest = "d";
  // kind has no kOmitEmpty and is written as "", the empty lists are dropped, and timestamps, a
  // record whose members are all omitted, still appears as {}.
  EXPECT_EQ(compact(toJson(n)), R"({"digest":"d","kind":"","timestamps":{}})");
}

TEST(Codec, DecodesKnownMembersMatchingCaseInsensitivelyAndIgnoringOthers) {
  // Both ROOT_DIGEST and root_digest are present; the exact-key match wins, so root_digest decodes
  // to "exact".
  auto g = decodeJSON<ProvenanceGraph>(R"({"ROOT_DIGEST":"r","root_digest":"exact","extra":{"x":1},
      "nodes":[{"digest":"n1","parents":["p"],"timestamps":{"created_at":"2026-01-31T09:15:00.5+01:00"},
                "manifest":{"id":"m","source":{"registry":"docker.io"},"signatures":[{"rekor_idx":42,"has_tsa":true}]}}],
      "edges":null,"generated_at":"2026-01-31T09:15:00Z"})");
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->root_digest, "exact");
  ASSERT_EQ(g->nodes.size(), 1u);
  EXPECT_EQ(g->nodes[0].parents, std::vector<std::string>{"p"});
  // The +01:00 offset is normalized to UTC: 09:15 local becomes 08:15Z, keeping the half second.
  EXPECT_EQ(g->nodes[0].timestamps.created_at.rfc3339(), "2026-01-31T08:15:00.5Z");
  ASSERT_TRUE(g->nodes[0].manifest);
  EXPECT_EQ(g->nodes[0].manifest->source.registry, "docker.io");
  EXPECT_EQ(g->nodes[0].manifest->signatures.at(0).rekor_idx, 42);
  // "edges":null leaves the vector unchanged, so it stays empty.
  EXPECT_TRUE(g->edges.empty());

  auto raw = decodeJSON<Attestation>(R"({"attestation_doc":{"z":[1,2],"a":"<"}})");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->attestation_doc.text, R"({"z":[1,2],"a":"<"})");
}

TEST(Codec, RejectsWrongTypesBadTimesAndBadSyntax) {
  struct Case {
    std::string body;
    std::string error;
  };
  // 1.5 fails as an int64 because it is not an integer, and its path names fields without list
  // indices, giving nodes.signatures.rekor_idx; a bare string fails at (top level).
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {R"({"root_digest":5})", "json: cannot unmarshal number into field root_digest of type string"},
      {R"({"nodes":[{"signatures":[{"rekor_idx":1.5}]}]})",
       "json: cannot unmarshal number into field nodes.signatures.rekor_idx of type int64"},
      {R"({"nodes":{}})", "json: cannot unmarshal object into field nodes of type array"},
      {R"({"generated_at":"yesterday"})", platform::timefmt::parseRFC3339("yesterday").error().message()},
      {R"("text")", "json: cannot unmarshal string into field (top level) of type object"},
  };
  for (const auto& c : cases) {
    auto g = decodeJSON<ProvenanceGraph>(c.body);
    ASSERT_FALSE(g) << c.body;
    EXPECT_EQ(g.error().message(), c.error) << c.body;
  }
  // Any text after the value makes the whole body fail.
  auto trailing = decodeJSON<ProvenanceGraph>(R"({} x)");
  EXPECT_FALSE(trailing);
  // A bare null decodes successfully into a default graph.
  EXPECT_TRUE(decodeJSON<ProvenanceGraph>("null"));
}

}  // namespace
}  // namespace ostrel::ledger::types
