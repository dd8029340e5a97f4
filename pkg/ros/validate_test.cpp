/*
 * Tests Validate and Export against the demonstration document from DemoDocument(kNow), against an
 * empty document, and against single changes made to the demonstration document. Validation checks
 * compare either the whole encoded JSON result or, per case, the error fields, the warnings and
 * two coverage counts. Export checks cover the format tag, the timestamp cut to the second,
 * ascending snake_case keys, and which disabled or empty parts are left out of the section.
 */
#include "pkg/ros/validate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "pkg/ros/demo.hpp"

namespace ostrel::ros {
namespace {

using namespace std::chrono;
using platform::json::encode;

// The extra 500 ms is there so the export test can show that "generated" drops sub-second digits
// and reads 12:00:00Z.
const platform::TimePoint kNow = sys_days{2026y / 3 / 1} + 12h + 500ms;

// Keeps only the field paths, in the order found, so cases can state their expected errors without
// repeating the messages.
std::vector<std::string> fieldsOf(const ValidationResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.errors) out.push_back(e.field);
  return out;
}

// The demonstration document reaches all four frameworks, and its percent is compared unrounded,
// with every digit the encoder prints.
TEST(ValidateTest, DemoDocumentIsValidWithFullCoverage) {
  const ValidationResult r = Validate(DemoDocument(kNow));
  EXPECT_EQ(encode(toJson(r)),
            R"({"valid":true,"coverage":{"queryTypesCovered":8,"queryTypesTotal":9,"retrievalMethodsUsed":5,)"
            R"("riskControlsActive":5,"riskControlsTotal":6,"complianceFrameworks":["NIST AI RMF","EU AI Act",)"
            R"("ISO 42001","SOC 2 Type II"],"overallPercent":66.66666666666666}})"
            "\n");
}

// An empty document yields exactly four errors in this order, plus one version warning whose dash
// is written as its UTF-8 bytes. Frameworks encode as null because none is reached. The totals
// stay at 9 and 6 because they come from the standard lists, not from the document.
TEST(ValidateTest, EmptyDocumentNamesEveryMissingPart) {
  const ValidationResult r = Validate(ROSDocument{});
  EXPECT_EQ(encode(toJson(r)),
            R"({"valid":false,"errors":[{"field":"systemName","message":"System name is required"},)"
            R"({"field":"queryTypes","message":"At least one query type must be enabled"},)"
            R"({"field":"retrievalPaths","message":"At least one retrieval path is required"},)"
            R"({"field":"selectionLogic.type","message":"Selection logic type is required"}],)"
            "\"warnings\":[\"Version is not set \xE2\x80\x94 defaulting to 1.0\"],"
            R"("coverage":{"queryTypesCovered":0,"queryTypesTotal":9,"retrievalMethodsUsed":0,)"
            R"("riskControlsActive":0,"riskControlsTotal":6,"complianceFrameworks":null,"overallPercent":0}})"
            "\n");
}

// Each case changes the demonstration document and names the errors and
// warnings that the change alone brings.
TEST(ValidateTest, ChangesToTheDemoDocument) {
  // methods and active default to 5, the demonstration document's counts, so only the cases that
  // move them spell them out.
  struct Case {
    const char* name;
    std::function<void(ROSDocument&)> change;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::int64_t methods = 5, active = 5;
  };
  // These cases pin several rules. A repeated id is reported at the later index (3, not 1). A
  // disabled unknown type gets only its type error. "Low" fails because risk levels are
  // case-sensitive, while an empty level is only a warning. A non-standard control raises active
  // from 5 to 6. An empty path method is an error yet is still part of the distinct-method count.
  const Case cases[] = {
      {"two empty path ids",
       [](ROSDocument& d) { (*d.retrievalPaths)[0].id = (*d.retrievalPaths)[1].id = ""; },
       {"retrievalPaths[0].id", "retrievalPaths[1].id"},
       {}},
      {"a repeated path id is reported at the second",
       [](ROSDocument& d) { (*d.retrievalPaths)[3].id = (*d.retrievalPaths)[1].id; },
       {"retrievalPaths[3].id"},
       {}},
      {"an unknown disabled query type gets no method or risk checks",
       [](ROSDocument& d) { (*d.queryTypes)[6] = {"telepathy", false, "", "", "extreme"}; },
       {"queryTypes[6].type"},
       {}},
      {"enabled query type without method, bad and missing risk levels",
       [](ROSDocument& d) {
         (*d.queryTypes)[0].method = "";
         (*d.queryTypes)[1].riskLevel = "Low";
         (*d.queryTypes)[2].riskLevel = "";
       },
       {"queryTypes[0].method", "queryTypes[1].riskLevel"},
       {"Query type 'conditional' has no risk level set"}},
      {"a non-standard control still counts as active",
       [](ROSDocument& d) { (*d.riskControls)[5] = {"pii_masking", true, "", "", "warn"}; },
       {},
       {"Risk control 'pii_masking' is not in the standard set"},
       5,
       6},
      {"control actions",
       [](ROSDocument& d) {
         (*d.riskControls)[0].action = "deny";
         (*d.riskControls)[1].action = "";
         (*d.riskControls)[5].action = "";  // disabled: not checked
       },
       {"riskControls[0].action", "riskControls[1].action"},
       {}},
      {"an empty method counts as a method used",
       [](ROSDocument& d) {
         (*d.retrievalPaths)[0].method = "";
         (*d.retrievalPaths)[1].method = "vector";
       },
       {"retrievalPaths[0].method"},
       {},
       5},
      {"unknown fallback, no data sources",
       [](ROSDocument& d) {
         (*d.retrievalPaths)[0].fallback = "psychic";
         (*d.retrievalPaths)[1].dataSources.reset();
       },
       {"retrievalPaths[0].fallback"},
       {"Retrieval path 'rp-hybrid-search' has no data sources defined"}},
      {"hybrid without rules", [](ROSDocument& d) { d.selectionLogic.rules.clear(); }, {},
       {"Selection logic is rules-based but no routing rules are defined"}},
      {"llm_based without rules",
       [](ROSDocument& d) {
         // An llm_based selection needs no routing rules, so clearing them brings neither an error
         // nor a warning, unlike the rules-based case above.
         d.selectionLogic.type = "llm_based";
         d.selectionLogic.rules.clear();
       },
       {},
       {}},
      {"unknown selection type", [](ROSDocument& d) { d.selectionLogic.type = "random"; }, {"selectionLogic.type"}, {}},
  };
  // Each case starts from a fresh demonstration document, so one case's change cannot leak into
  // the next.
  for (const auto& c : cases) {
    ROSDocument doc = DemoDocument(kNow);
    c.change(doc);
    const ValidationResult r = Validate(doc);
    EXPECT_EQ(fieldsOf(r), c.errors) << c.name;
    // valid must follow the errors alone: cases with only warnings are still valid.
    EXPECT_EQ(r.valid, c.errors.empty()) << c.name;
    EXPECT_EQ(r.warnings, c.warnings) << c.name;
    EXPECT_EQ(r.coverage.retrievalMethodsUsed, c.methods) << c.name;
    EXPECT_EQ(r.coverage.riskControlsActive, c.active) << c.name;
  }
}

// Both messages quote the offending value. The query-type error comes before the retrieval-path
// error, matching the order in which Validate walks the document.
TEST(ValidateTest, MessagesNameTheirValues) {
  ROSDocument doc = DemoDocument(kNow);
  (*doc.queryTypes)[1].riskLevel = "severe";
  (*doc.retrievalPaths)[4].id = "rp-vector-primary";
  const ValidationResult r = Validate(doc);
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0].message, "Invalid risk level 'severe' \xE2\x80\x94 must be low, medium, or high");
  EXPECT_EQ(r.errors[1].message, "Duplicate retrieval path ID: rp-vector-primary");
}

TEST(ExportTest, DemoSectionHasSortedSnakeCaseKeys) {
  const ExportResult e = Export(DemoDocument(kNow), kNow);
  EXPECT_EQ(e.format, "tlb-ros-v1");
  // The 500 ms in kNow is gone, and the Z suffix shows UTC.
  EXPECT_EQ(e.generated, "2026-03-01T12:00:00Z");
  const std::string text = encode(toJson(e));
  // "description" comes first because the section's keys are sorted, not kept in document order.
  EXPECT_TRUE(text.starts_with(R"({"tlbSection":{"description":"Enterprise customer support)")) << text;
  EXPECT_NE(text.find(R"("query_types":[{"description":"Direct factual questions from knowledge base",)"
                      R"("method":"vector","risk_level":"low","type":"simple"},)"),
            std::string::npos);
  // The disabled query type is left out of the section entirely.
  EXPECT_EQ(text.find("\"multimodal\",\"risk_level\""), std::string::npos);  // disabled: left out
  // Control entries carry no enabled flag, and their keys are also sorted.
  EXPECT_NE(text.find(R"({"action":"warn","name":"recency_filter","threshold":"30d"})"), std::string::npos);
  // Nested config keys are sorted too, and the data sources keep their document order.
  EXPECT_NE(text.find(R"({"config":{"chunk_overlap":200,"chunk_size":1000},)"
                      R"("data_sources":["policy-documents","compliance-guides"],"id":"rp-full-doc",)"
                      R"("method":"full_document"})"),
            std::string::npos)
      << text;
}

// Disabled query types and controls leave empty arrays rather than missing keys. A path whose data
// sources are nullopt encodes them as null, while an empty vector encodes as []. Empty fallbacks
// and empty or default configs are omitted, and the empty version is still written as ros_version
// "".
TEST(ExportTest, EmptyPartsAreLeftOut) {
  ROSDocument doc;
  doc.version = "";
  doc.queryTypes = std::vector<QueryTypeConfig>{{"simple", false, "d", "vector", "low"}};
  doc.retrievalPaths = std::vector<RetrievalPath>{{"p1", "vector", std::nullopt, "", Config::object()},
                                                  {"p2", "sql", std::vector<std::string>{}, "", Config()}};
  doc.riskControls = std::vector<RiskControl>{{"reranking", false, "", "", "log"}};
  doc.selectionLogic = {.type = "rules_based"};
  EXPECT_EQ(encode(Export(doc, kNow).tlbSection),
            R"({"description":"","query_types":[],"retrieval_paths":[{"data_sources":null,"id":"p1","method":"vector"},)"
            R"({"data_sources":[],"id":"p2","method":"sql"}],"risk_controls":[],"ros_version":"",)"
            R"("selection_logic":{"type":"rules_based"},"system_name":""})"
            "\n");

  // Once a rule exists, selection_logic gains a rules array. The rule's empty third field is left
  // out, and its keys are sorted.
  doc.selectionLogic.rules = std::vector<RoutingRule>{{"simple", "vector", "", 2}};
  EXPECT_EQ(encode(Export(doc, kNow).tlbSection["selection_logic"]),
            R"({"rules":[{"method":"vector","priority":2,"query_type":"simple"}],"type":"rules_based"})"
            "\n");
}

}  // namespace
}  // namespace ostrel::ros
