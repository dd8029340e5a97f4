#include "common/identity/identity.hpp"

#include <algorithm>

namespace ostrel::identity {

int Role::rank() const {
  if (name == "admin") return 3;
  if (name == "publish") return 2;
  if (name == "query") return 1;
  return 0;
}

bool Role::Satisfies(const Role& needed) const { return needed.rank() > 0 && rank() >= needed.rank(); }

bool Role::SatisfiesAny(const std::vector<Role>& needed) const {
  if (needed.empty()) return Valid();
  return std::any_of(needed.begin(), needed.end(), [this](const Role& r) { return Satisfies(r); });
}

int Assurance::rank() const {
  if (name == "low") return 1;
  if (name == "medium") return 2;
  if (name == "high") return 3;
  return 0;
}

bool Assurance::Meets(const Assurance& minimum) const { return minimum.rank() == 0 || rank() >= minimum.rank(); }

platform::json::Value toJson(const JorvClaims& c) {
  auto v = platform::json::Value::object();
  v["sub"] = c.sub;
  v["tenant"] = c.tenant;
  v["role"] = c.role.name;
  v["assurance"] = c.assurance.name;
  if (!c.amr.empty()) v["amr"] = c.amr;
  v["aud"] = c.aud;
  if (!c.iss.empty()) v["iss"] = c.iss;
  if (c.iat != 0) v["iat"] = c.iat;
  v["exp"] = c.exp;
  if (!c.jti.empty()) v["jti"] = c.jti;
  return v;
}

platform::json::Value toJson(const Principal& p) {
  auto v = platform::json::Value::object();
  v["sub"] = p.sub;
  v["tenant"] = p.tenant;
  v["role"] = p.role.name;
  v["assurance"] = p.assurance.name;
  v["amr"] = platform::json::Value::array();
  for (const auto& m : p.amr) v["amr"].push_back(m);
  return v;
}

Principal principalOf(const JorvClaims& c) { return {c.sub, c.tenant, c.role, c.assurance, c.amr}; }

std::optional<AuthzError> Authorize(const Principal& p, const std::string& tenant, const std::vector<Role>& roles,
                                    const Assurance& minimum) {
  if (!tenant.empty() && tenant != p.tenant) return AuthzError{"tenant mismatch"};
  if (!p.role.SatisfiesAny(roles)) return AuthzError{"role insufficient"};
  if (!p.assurance.Meets(minimum)) return AuthzError{"assurance too low"};
  return std::nullopt;
}

}  // namespace ostrel::identity
