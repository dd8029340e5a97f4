// The vocabulary of AI-action attestations ("ai-action-v1") and the caller's
// description of one AI action.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/result.hpp"

namespace ostrel::aicompliance {

inline constexpr std::string_view kScheme = "ai-action-v1";
// The predicate type of the scheme, as the compliance-status route shows it.
inline constexpr std::string_view kPredicateType = "https://attest.brennock.example/ai-action/v1";

// Comparisons are exact and case-sensitive.
bool isActionType(std::string_view s);   // tool_invocation ... other
bool IsStateful(std::string_view actionType);  // every action type but data_access and other
bool isOutcome(std::string_view s);      // success, error, partial
bool isDelegationType(std::string_view s);  // verifiable_credential, oauth_token_ref, role_assignment, none

struct Model {
  std::string ID;
  std::string Provider;
  std::string Version;
  std::string CardRef;  // the model card that governs the agent
};

struct Principal {
  std::string Type;
  std::string ID;
  std::string Display;
};

struct Reference {
  std::string Rel;
  std::string URIOrDigest;
};

// One AI action, as the caller describes it. Text fields may be empty.
struct Record {
  std::string Action;  // an action type
  std::string Method;  // "advisor.suggest_sizing"
  std::string Outcome;
  std::string OutcomeMsg;  // only its first 256 bytes are used
  std::optional<std::chrono::system_clock::time_point> StartedAt;  // none: the moment of the call
  std::optional<std::chrono::system_clock::time_point> EndedAt;
  std::string AgentID, AgentName, AgentVersion;
  std::optional<Model> model;
  std::string InterfaceKind, InterfaceTool;
  std::optional<Principal> principal;
  std::string InputDigest, OutputDigest;  // "sha256:<64 hex>"
  std::vector<Reference> ExtraRefs;
  std::string Oversight;   // "advisory" or "applied"
  std::string TrustLevel;  // empty: "dev"
};

struct EmitResult {
  bool Attested = false;          // the ledger accepted the record
  std::string AttestationDigest;  // the ledger's digest, when accepted
  std::string SubjectDigest;      // empty when no envelope was built
  std::string PredicateDigest;    // empty when not computed
  platform::Error Err;            // why the record was not stored
};

}  // namespace ostrel::aicompliance
