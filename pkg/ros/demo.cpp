/*
 * Builds the demonstration ROS document out of four fixed helpers: query types, retrieval paths,
 * risk controls and selection logic. DemoDocument puts them together with a version, name and
 * description, and stamps both times from one instant. The id is left empty. Every list is set
 * explicitly, so none of them encodes as null. Fallbacks, thresholds and conditions that are empty
 * strings are omitted from the JSON.
 */
#include "pkg/ros/demo.hpp"

#include "platform/timefmt/timefmt.hpp"

namespace ostrel::ros {

namespace {

// Each brace fills a QueryTypeConfig in member order: type, enabled, description, method,
// riskLevel. Only "multimodal" is disabled, so eight query types are enabled and each of them gets
// a routing rule in demoSelectionLogic.
std::vector<QueryTypeConfig> demoQueryTypes() {
  return {
      {"simple", true, "Direct factual questions from knowledge base", "vector", "low"},
      {"summary", true, "Summarize documents or conversation threads", "full_document", "low"},
      {"conditional", true, "If-then queries requiring context evaluation", "hybrid", "medium"},
      {"aggregation", true, "Queries requiring data from multiple sources", "hybrid", "medium"},
      {"multihop", true, "Multi-step reasoning across document chains", "graph", "high"},
      {"global", true, "Broad queries requiring corpus-wide context", "hierarchical", "medium"},
      {"multimodal", false, "Queries involving images, tables, or diagrams", "multimodal", "high"},
      {"postprocessing", true, "Format transformation of retrieved content", "vector", "low"},
      {"false_premise", true, "Queries based on incorrect assumptions", "hybrid", "high"},
  };
}

// Entries fill id, method, dataSources, fallback and config in order. dataSources is spelled as a
// std::vector so the List is set rather than null. The last two paths have an empty fallback, so
// that member is left out of their JSON. Config initializer lists become JSON objects whose keys
// are written sorted; "relationship_types" becomes an array of three strings.
std::vector<RetrievalPath> demoRetrievalPaths() {
  return {
      {"rp-vector-primary", "vector", std::vector<std::string>{"knowledge-base", "faq-embeddings", "product-docs"},
       "keyword", Config{{"top_k", 10}, {"similarity_threshold", 0.78}, {"embedding_model", "text-embedding-3-large"}}},
      {"rp-hybrid-search", "hybrid", std::vector<std::string>{"knowledge-base", "support-tickets", "release-notes"},
       "vector", Config{{"alpha", 0.7}, {"bm25_weight", 0.3}, {"rerank", true}}},
      {"rp-graph-reasoning", "graph", std::vector<std::string>{"entity-graph", "relationship-index"}, "hybrid",
       Config{{"max_hops", 3}, {"relationship_types", {"references", "depends_on", "supersedes"}}}},
      {"rp-full-doc", "full_document", std::vector<std::string>{"policy-documents", "compliance-guides"}, "",
       Config{{"chunk_size", 1000}, {"chunk_overlap", 200}}},
      {"rp-hierarchical", "hierarchical", std::vector<std::string>{"documentation-tree", "wiki-hierarchy"}, "",
       Config{{"levels", 3}, {"merge_strategy", "bottom_up"}}},
  };
}

// Entries fill name, enabled, description, threshold and action. All six names of AllRiskControls
// appear once each. An empty threshold, as in "contradiction_detection", is omitted when written.
std::vector<RiskControl> demoRiskControls() {
  return {
      {"recency_filter", true, "Prefer recent documents; flag stale content", "30d", "warn"},
      {"contradiction_detection", true, "Detect conflicting information across sources", "", "block"},
      {"answer_verification", true, "Verify generated answers against source material", "0.85", "warn"},
      {"reranking", true, "Re-rank retrieved chunks for relevance", "", "log"},
      {"cross_source_validation", true, "Validate claims across multiple independent sources", "2", "warn"},
      {"zero_trust_retrieval", false, "Require cryptographic provenance for all retrieved content", "", "block"},
  };
}

// Each rule pairs an enabled query type with the same method that query type names in
// demoQueryTypes, followed by an optional condition and a priority from 1 to 3. rules and config
// are both non-empty, so neither is omitted from the JSON the way an empty one would be.
SelectionLogic demoSelectionLogic() {
  return {
      .type = "hybrid",
      .rules =
          std::vector<RoutingRule>{
              {"simple", "vector", "", 1},
              {"summary", "full_document", "", 1},
              {"conditional", "hybrid", "context_length > 500", 2},
              {"aggregation", "hybrid", "", 2},
              {"multihop", "graph", "hop_count > 1", 3},
              {"global", "hierarchical", "", 2},
              {"postprocessing", "vector", "", 1},
              {"false_premise", "hybrid", "", 3},
          },
      .config = Config{{"llm_model", "gpt-4o-mini"}, {"fallback_method", "vector"}, {"confidence_threshold", 0.7}},
  };
}

}  // namespace

// Members that are not named here, including id, stay default-initialised. The store is left to
// assign the id.
ROSDocument DemoDocument(platform::TimePoint built) {
  // The time is formatted once so createdAt and updatedAt are equal. The golden test shows
  // sub-second parts are dropped: 12:30:15.250 becomes "…T12:30:15Z".
  const std::string now = platform::timefmt::formatRFC3339(built);
  return {
      .version = "1.0",
      .systemName = "TessaryChat RAG Assistant",
      .description = "Enterprise customer support chatbot with multi-source retrieval, compliance-grade risk "
                     "controls, and hybrid query routing.",
      .queryTypes = demoQueryTypes(),
      .retrievalPaths = demoRetrievalPaths(),
      .riskControls = demoRiskControls(),
      .selectionLogic = demoSelectionLogic(),
      .createdAt = now,
      .updatedAt = now,
  };
}

}  // namespace ostrel::ros
