// The records of the ledger's plain JSON read endpoints, as the compliance
// views read them. Unknown keys are ignored, keys are matched exactly and then
// in any letter case, missing keys leave the zero value, times are RFC 3339
// text; a member of the wrong JSON type fails the whole read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ledger/types/codec.hpp"
#include "ledger/types/time.hpp"

namespace ostrel::compliance {

using ledger::types::AnyObject;
using ledger::types::Time;
using ledger::types::Value;

struct ledgerManifest {
  std::string digest;
  std::string registry;
  std::string repository;
  std::string tag;
  Time created_at;
  AnyObject metadata;
  template <class V>
  void visit(V& v) {
    v("digest", digest);
    v("registry", registry);
    v("repository", repository);
    v("tag", tag);
    v("created_at", created_at);
    v("metadata", metadata);
  }
};

// Also the reply record of the attestation view.
struct ledgerAttestation {
  std::string digest;
  std::string type;
  std::string signer;
  Time timestamp;
  bool verified = false;
  std::optional<std::vector<Value>> sections;  // absent: written as null
  AnyObject metadata;
  template <class V>
  void visit(V& v) {
    v("digest", digest);
    v("type", type);
    v("signer", signer);
    v("timestamp", timestamp);
    v("verified", verified);
    v("sections", sections);
    v("metadata", metadata);
  }
};

struct ledgerCVE {
  std::string id, severity, package, version, fixed_in, title;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("severity", severity);
    v("package", package);
    v("version", version);
    v("fixed_in", fixed_in);
    v("title", title);
  }
};

struct ledgerCVESummary {
  std::int64_t critical = 0, high = 0, medium = 0, low = 0;
  template <class V>
  void visit(V& v) {
    v("critical", critical);
    v("high", high);
    v("medium", medium);
    v("low", low);
  }
};

struct ledgerVulnerability {
  std::string digest;
  std::string scanner;
  Time scan_date;
  std::vector<ledgerCVE> results;
  ledgerCVESummary summary;
  template <class V>
  void visit(V& v) {
    v("digest", digest);
    v("scanner", scanner);
    v("scan_date", scan_date);
    v("results", results);
    v("summary", summary);
  }
};

struct ledgerSBOM {
  std::string digest;
  std::string format;
  Time created_at;
  std::int64_t packages = 0;
  template <class V>
  void visit(V& v) {
    v("digest", digest);
    v("format", format);
    v("created_at", created_at);
    v("packages", packages);
  }
};

}  // namespace ostrel::compliance
