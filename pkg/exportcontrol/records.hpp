// The export-control records, with their JSON keys in wire order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ledger/types/codec.hpp"

namespace ostrel::exportcontrol {

using ledger::types::kOmitEmpty;

// The classification of one image. assignedAt is UTC RFC 3339 with seconds.
struct Classification {
  std::string Level;
  std::string Category;  // a marking such as "CUI//SP-CTI"; left out when empty
  std::string AssignedBy;
  std::string AssignedAt;
  std::string Reason;
  template <class V>
  void visit(V& v) {
    v("level", Level);
    v("category", Category, kOmitEmpty);
    v("assignedBy", AssignedBy);
    v("assignedAt", AssignedAt);
    v("reason", Reason);
  }
};

// One row of the level table.
struct ClassificationLevel {
  std::string Level;
  std::string Label;
  std::string Description;
  std::string Color;
  std::int64_t Severity = 0;
  template <class V>
  void visit(V& v) {
    v("level", Level);
    v("label", Label);
    v("description", Description);
    v("color", Color);
    v("severity", Severity);
  }
};

// The body of a classification change.
struct ClassificationRequest {
  std::string Digest;
  std::string Level;
  std::string Reason;
  template <class V>
  void visit(V& v) {
    v("digest", Digest);
    v("level", Level);
    v("reason", Reason);
  }
};

// Whether one federation peer may receive an image.
struct FederationScope {
  std::string PeerID;
  std::string PeerName;
  std::int64_t TrustLevel = 0;
  bool CanAccess = false;
  std::string Reason;
  template <class V>
  void visit(V& v) {
    v("peerId", PeerID);
    v("peerName", PeerName);
    v("trustLevel", TrustLevel);
    v("canAccess", CanAccess);
    v("reason", Reason);
  }
};

// One event in the classification history of an image.
struct AuditEntry {
  std::string ID;
  std::string Timestamp;
  std::string Action;
  std::string OldLevel;
  std::string NewLevel;
  std::string Actor;
  std::string Reason;
  std::string IPAddress;
  template <class V>
  void visit(V& v) {
    v("id", ID);
    v("timestamp", Timestamp);
    v("action", Action);
    v("oldLevel", OldLevel, kOmitEmpty);
    v("newLevel", NewLevel);
    v("actor", Actor);
    v("reason", Reason);
    v("ipAddress", IPAddress, kOmitEmpty);
  }
};

// One row of the image list.
struct ImageClassificationSummary {
  std::string Digest;
  std::string Repository;
  std::string Tag;
  Classification classification;
  template <class V>
  void visit(V& v) {
    v("digest", Digest);
    v("repository", Repository);
    v("tag", Tag);
    v("classification", classification);
  }
};

// A list as the ledger answered it: none when it answered null.
template <class T>
using List = std::optional<std::vector<T>>;

// A read's payload and whether it is demonstration data.
template <class T>
struct Answer {
  T result;
  bool isDemo = false;
};

}  // namespace ostrel::exportcontrol
