/*
 * Writes and reads the secrets file. Encoding walks the workload map and each workload's secrets,
 * writing JSON text by hand, while record::describe feeds each secret's members to MemberWriter.
 * Decoding goes through a generic JSON decoder into PersistData, and its errors pass through
 * unchanged.
 */
#include "cmd/ostrel-api/secrets/secrets_file.hpp"

#include <optional>

#include "ledger/types/codec.hpp"
#include "platform/json/json.hpp"
#include "platform/record/record.hpp"

namespace ostrel::app::secrets {

namespace {

using ledger::types::Time;

// The file's record; `workloads` absent or null reads as no workloads.
struct PersistData {
  // This is optional so that a missing or null workloads member decodes to an empty map rather
  // than an error.
  std::optional<SecretMap> workloads;
  template <class V>
  void visit(V& v) {
    v("workloads", workloads);
  }
};

// Appends the members of one secret at the file's innermost depth, in record
// order, leaving out the empty ones the record marks so.
struct MemberWriter {
  std::string& out;
  bool first = true;

  void key(const char* name) {
    out += first ? "\n        " : ",\n        ";
    first = false;
    platform::json::appendString(out, name);
    out += ": ";
  }
  void operator()(const char* name, const std::string& value, platform::record::Presence presence = platform::record::kAlways) {
    // Members marked kOmitEmpty vanish when empty, whereas times are always written, as RFC 3339
    // text.
    if (presence == platform::record::kOmitEmpty && value.empty()) return;
    key(name);
    platform::json::appendString(out, value);
  }
  void operator()(const char* name, const Time& value, platform::record::Presence = platform::record::kAlways) {
    key(name);
    platform::json::appendString(out, value.rfc3339());
  }
};

// Room for the members' names, quotes and indentation of one secret.
constexpr std::size_t kSecretOverhead = 192;

}  // namespace

std::string encodeSecretsFile(const SecretMap& secrets) {
  // This is only a capacity estimate, and the string still grows if it runs over. IDs count twice,
  // and an eighth of the ciphertext is added as room for escaped characters such as the armor's
  // newlines.
  std::size_t size = 32;
  for (const auto& [key, workload] : secrets) {
    size += key.size() + 16;
    for (const auto& [id, s] : workload) {
      size += kSecretOverhead + 2 * id.size() + s.Name.size() + s.Type.size() + s.Ciphertext.size() +
              s.Ciphertext.size() / 8 + s.Recipient.size() + s.MountPath.size() + s.PlaintextHash.size();
    }
  }
  std::string out;
  out.reserve(size);
  out += "{\n  \"workloads\": {";
  bool firstWorkload = true;
  for (const auto& [key, workload] : secrets) {
    out += firstWorkload ? "\n    " : ",\n    ";
    firstWorkload = false;
    platform::json::appendString(out, key);
    out += ": {";
    bool firstSecret = true;
    for (const auto& [id, secret] : workload) {
      out += firstSecret ? "\n      " : ",\n      ";
      firstSecret = false;
      platform::json::appendString(out, id);
      out += ": {";
      MemberWriter members{out};
      platform::record::describe(members, secret);
      out += "\n      }";
    }
    // An empty workload closes inline as {}, and an empty map gives the short form that the
    // handler tests expect after the last deletion.
    out += workload.empty() ? "}" : "\n    }";
  }
  out += secrets.empty() ? "}\n}" : "\n  }\n}";
  return out;
}

platform::Result<SecretMap> decodeSecretsFile(std::string_view text) {
  auto decoded = ledger::types::decodeJSON<PersistData>(text);
  if (!decoded) return decoded.error();
  // An absent or null workloads member yields an empty map.
  return decoded->workloads ? std::move(*decoded->workloads) : SecretMap{};
}

}  // namespace ostrel::app::secrets
