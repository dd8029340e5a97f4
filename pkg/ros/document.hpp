// ROS documents (retrieval orchestration): how an AI retrieval
// system answers questions (which query types it accepts, which retrieval
// paths serve them over which data sources, which risk controls guard the
// answers, how a query is routed), and the standard vocabulary they are
// measured against.
//
// JSON form (camelCase keys, members in record order): every member is
// written except those marked "omitted when empty"; a list that was never set
// is null, a list set to [] stays []. `config` objects take any JSON values
// nested at most MaxConfigDepth levels deep (the object itself is the first)
// and are written with their keys in ascending byte order at every level.
// Reading follows the decoder's rules (unknown members ignored, exact key
// then any letter case, a wrong JSON type anywhere fails the document).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"
#include "platform/record/record.hpp"

namespace ostrel::ros {

using platform::record::kOmitEmpty;

// A list that tells "never set" (null) from "set to []".
template <class T>
using List = std::optional<std::vector<T>>;

// The entries of `list`; none when it was never set.
template <class T>
const std::vector<T>& items(const List<T>& list) {
  static const std::vector<T> none;
  return list ? *list : none;
}

// Method parameters: a JSON object (any values), or null when absent.
using Config = nlohmann::json;

// The deepest a `config` object may nest: every line of a document's file is
// indented by its depth, so depth multiplies the file's size.
inline constexpr int MaxConfigDepth = 64;

struct QueryTypeConfig {
  std::string type{};  // meant to be one of AllQueryTypes
  bool enabled = false;
  std::string description{};
  std::string method{};     // the retrieval method that serves it
  std::string riskLevel{};  // "low", "medium" or "high"
  template <class V>
  void visit(V& v) {
    v("type", type);
    v("enabled", enabled);
    v("description", description);
    v("method", method);
    v("riskLevel", riskLevel);
  }
};

struct RetrievalPath {
  std::string id{};      // unique within the document
  std::string method{};  // one of AllRetrievalMethods
  List<std::string> dataSources{};
  std::string fallback{};  // omitted when empty
  Config config{};
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("method", method);
    v("dataSources", dataSources);
    v("fallback", fallback, kOmitEmpty);
    v("config", config);
  }
};

struct RiskControl {
  std::string name{};  // meant to be one of AllRiskControls
  bool enabled = false;
  std::string description{};
  std::string threshold{};  // "30d", "0.85", "2"; omitted when empty
  std::string action{};     // "block", "warn" or "log"
  template <class V>
  void visit(V& v) {
    v("name", name);
    v("enabled", enabled);
    v("description", description);
    v("threshold", threshold, kOmitEmpty);
    v("action", action);
  }
};

struct RoutingRule {
  std::string queryType{};
  std::string method{};
  std::string condition{};  // "context_length > 500"; omitted when empty
  std::int64_t priority = 0;
  template <class V>
  void visit(V& v) {
    v("queryType", queryType);
    v("method", method);
    v("condition", condition, kOmitEmpty);
    v("priority", priority);
  }
};

struct SelectionLogic {
  std::string type{};  // "rules_based", "llm_based" or "hybrid"
  std::vector<RoutingRule> rules{};  // omitted when empty
  Config config{};            // omitted when empty
  template <class V>
  void visit(V& v) {
    v("type", type);
    v("rules", rules, kOmitEmpty);
    v("config", config, kOmitEmpty);
  }
};

struct ROSDocument {
  std::string id{};  // "ros-" and 12 characters, assigned by the store
  std::string version{};
  std::string systemName{};
  std::string description{};
  List<QueryTypeConfig> queryTypes{};
  List<RetrievalPath> retrievalPaths{};
  List<RiskControl> riskControls{};
  SelectionLogic selectionLogic{};
  std::string createdAt{};  // RFC 3339 in UTC, to the second
  std::string updatedAt{};
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("version", version);
    v("systemName", systemName);
    v("description", description);
    v("queryTypes", queryTypes);
    v("retrievalPaths", retrievalPaths);
    v("riskControls", riskControls);
    v("selectionLogic", selectionLogic);
    v("createdAt", createdAt);
    v("updatedAt", updatedAt);
  }
};

// The standard vocabulary, in this order.
inline constexpr std::array<std::string_view, 9> AllQueryTypes = {
    "summary", "simple", "conditional", "aggregation", "global", "multihop", "multimodal", "postprocessing", "false_premise"};
inline constexpr std::array<std::string_view, 12> AllRetrievalMethods = {
    "vector", "hybrid", "keyword", "pattern_match", "sql", "graph",
    "metadata_filtered", "hierarchical", "full_document", "multimodal", "api", "agentic"};
inline constexpr std::array<std::string_view, 6> AllRiskControls = {
    "recency_filter", "contradiction_detection", "answer_verification",
    "reranking", "cross_source_validation", "zero_trust_retrieval"};

platform::json::Value toJson(const ROSDocument& doc);

// The document in `v`; fails on a value that is not an object or a member of
// the wrong JSON type, naming its path ("queryTypes[2].enabled").
platform::Result<ROSDocument> documentFromJson(const platform::json::Value& v);

// The document's file form: toJson indented by two spaces, no final line break.
std::string fileText(const ROSDocument& doc);
// fileText when it takes at most `limit` bytes; nothing otherwise, found
// without building more than limit + 1 bytes of it.
std::optional<std::string> fileTextWithin(const ROSDocument& doc, std::size_t limit);

}  // namespace ostrel::ros
