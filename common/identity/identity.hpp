// Who a caller of the controller is: the claims record carried in a signed
// principal token, its authorised view, and the rank orders of roles and
// assurance levels that access decisions compare.
//
//   Principal p = principalOf(claims);
//   if (auto denied = Authorize(p, "tenant-a", {Role{"publish"}}, Assurance{"high"})) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"

namespace ostrel::identity {

// A role name. Ranks: "admin" 3, "publish" 2, "query" 1, anything else 0.
struct Role {
  std::string name;

  int rank() const;
  bool Valid() const { return rank() > 0; }
  // The needed role is valid and this role ranks at least as high.
  bool Satisfies(const Role& needed) const;
  // With no needed roles: this role is valid; else it satisfies one of them.
  bool SatisfiesAny(const std::vector<Role>& needed) const;
};

// An assurance level. Ranks: "low" 1, "medium" 2, "high" 3, anything else 0.
struct Assurance {
  std::string name;

  int rank() const;
  // True when `minimum` ranks 0 (empty or unknown); else this ranks at least as high.
  bool Meets(const Assurance& minimum) const;
};

// The claims of a principal token. toJson writes the members in this order:
// sub, tenant, role, assurance, amr (left out when empty), aud (always),
// iss (left out when empty), iat (left out when 0), exp, jti (left out when empty).
struct JorvClaims {
  std::string sub{};
  std::string tenant{};
  Role role{};
  Assurance assurance{};
  std::vector<std::string> amr{};
  std::string aud{};
  std::string iss{};
  std::int64_t iat = 0;
  std::int64_t exp = 0;
  std::string jti{};
};
platform::json::Value toJson(const JorvClaims& c);

// The authorised view of a claims record; toJson writes sub, tenant, role,
// assurance and amr (always, an empty list when none).
struct Principal {
  std::string sub;
  std::string tenant;
  Role role;
  Assurance assurance;
  std::vector<std::string> amr;
};
platform::json::Value toJson(const Principal& p);
Principal principalOf(const JorvClaims& c);

// A refused authorisation; message() is "identity: authorization denied: <reason>".
struct AuthzError {
  std::string reason;
  std::string message() const { return "identity: authorization denied: " + reason; }
};

// Checks in this order: a non-empty `tenant` must equal the principal's
// ("tenant mismatch"); the role must satisfy one of `roles` ("role
// insufficient"); the assurance must meet `minimum` ("assurance too low").
std::optional<AuthzError> Authorize(const Principal& p, const std::string& tenant, const std::vector<Role>& roles,
                                    const Assurance& minimum);

}  // namespace ostrel::identity
