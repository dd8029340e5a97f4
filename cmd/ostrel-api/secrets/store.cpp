/*
 * Keeps each workload's encrypted secrets in a two-level ordered map guarded by a shared mutex,
 * and mirrors the map to a file when a path is given. The constructor removes a leftover
 * temporary, then reads and decodes the file; a read or decode failure is stored in refusal_, and
 * every later change returns it. Add and Delete take the write lock, change the map, then call
 * persistLocked, which encodes the whole map, checks it against the byte budget and writes the
 * file. On any error they put the map back exactly as it was. Get, GetAll and List take the read
 * lock and return copies.
 */
#include "cmd/ostrel-api/secrets/store.hpp"

#include <mutex>

#include "cmd/ostrel-api/secrets/secrets_file.hpp"
#include "platform/log/log.hpp"
#include "platform/statefile/state_file.hpp"

namespace ostrel::app::secrets {

namespace statefile = platform::statefile;
using platform::Error;

namespace {

// The cause of every change refused by a store whose file did not load.
constexpr std::string_view kNotLoaded = "secrets file not loaded at start, kept unchanged";

std::string temporaryPath(const std::filesystem::path& filePath) { return filePath.string() + ".tmp"; }

}  // namespace

// The reserve is exact: "team-a" and "web" need 6 + 1 + 3 = 10 bytes, giving "team-a/web"; an
// empty tenant gives "/web".
std::string secretStoreKey(std::string_view tenant, std::string_view workloadID) {
  std::string key;
  key.reserve(tenant.size() + 1 + workloadID.size());
  key += tenant;
  key += '/';
  key += workloadID;
  return key;
}

// Only these five fields are copied, so Ciphertext, MountPath and PlaintextHash never reach a
// summary.
platform::json::Value secretSummary(const EncryptedSecret& secret) {
  platform::json::Value v = platform::json::Value::object();
  v["created"] = secret.Created.rfc3339();
  v["id"] = secret.ID;
  v["name"] = secret.Name;
  v["recipient"] = secret.Recipient;
  v["type"] = secret.Type;
  return v;
}

SecretStore::SecretStore(std::filesystem::path filePath, std::size_t maxFileBytes)
    : filePath_(std::move(filePath)), maxFileBytes_(maxFileBytes) {
  // Only a write killed before its rename leaves the temporary file behind;
  // no write runs yet.
  if (Error err = statefile::removeStateFile(temporaryPath(filePath_))) {
    platform::log::printf("WARN: secrets: leftover {} not removed: {}", temporaryPath(filePath_), err);
  }
  // The read uses the same maxFileBytes_ that persistLocked enforces on writes, so any file this
  // store wrote can be read again.
  auto content = statefile::readStateFile(filePath_, maxFileBytes_);
  if (!content) {
    platform::log::printf("WARN: failed to read secrets file {}: {}", filePath_.string(), content.error());
    // refusal_ is set only here, during construction, so later readers under either lock always
    // see a fixed value.
    refusal_ = Error::wrap(kNotLoaded, content.error());
    return;
  }
  // A missing file is not a failure: the store starts empty, accepts changes and logs nothing.
  if (!content->exists) return;
  auto decoded = decodeSecretsFile(content->data);
  if (!decoded) {
    platform::log::printf("WARN: failed to parse secrets file {}: {}", filePath_.string(), decoded.error());
    refusal_ = Error::wrap(kNotLoaded, decoded.error());
    return;
  }
  secrets_ = std::move(*decoded);
  platform::log::printf("Loaded {} workloads' secrets from {}", secrets_.size(), filePath_.string());
}

// refusal_ wraps kNotLoaded around the load error, so every refused Add or Delete returns that
// same error and logs it under the persist warning.
Error SecretStore::refuseChange() const {
  platform::log::printf("WARN: failed to persist secrets to {}: {}", filePath_.string(), refusal_);
  return refusal_;
}

// Runs with mu_ held exclusively by Add or Delete. Each call encodes the whole map, so its cost
// grows with the store and not with the change.
Error SecretStore::persistLocked() const {
  // Memory only, the same budget bounds what the map may hold.
  const std::string text = encodeSecretsFile(secrets_);
  Error err;
  // The size check also runs when filePath_ is empty, so a memory-only store keeps the same
  // budget. With a budget of 450, one secret fits, a second fails with "secrets file would exceed
  // 450 bytes" and the caller rolls back.
  if (text.size() > maxFileBytes_) {
    err = Error("secrets file would exceed " + std::to_string(maxFileBytes_) + " bytes");
  } else if (!filePath_.empty()) {
    err = statefile::writeStateFile(filePath_, text, 0600, statefile::TemporaryName::pathPlusTmp);
  }
  if (err) platform::log::printf("WARN: failed to persist secrets to {}: {}", filePath_.string(), err);
  return err;
}

Error SecretStore::Add(std::string_view workloadKey, EncryptedSecret secret) {
  std::unique_lock lock(mu_);
  if (refusal_) return refuseChange();
  auto workload = secrets_.find(workloadKey);
  const bool newWorkload = workload == secrets_.end();
  // The workload entry is created first so the secret has a place to go; newWorkload records
  // whether a rollback must remove the entry again.
  if (newWorkload) workload = secrets_.emplace(std::string(workloadKey), WorkloadSecrets{}).first;
  auto [slot, newSecret] = workload->second.try_emplace(secret.ID);
  std::optional<EncryptedSecret> replaced;
  // The old secret is moved out before it is overwritten, so a failed write can put it back.
  if (!newSecret) replaced = std::move(slot->second);
  slot->second = std::move(secret);

  Error err = persistLocked();
  if (!err) return {};
  // Rollback: a replaced secret gets its old value back; a new secret is erased, along with its
  // workload if this call created it. Both iterators are still valid because no other change could
  // run while the lock was held.
  if (replaced) {
    slot->second = std::move(*replaced);
  } else {
    workload->second.erase(slot);
    if (newWorkload) secrets_.erase(workload);
  }
  return err;
}

// An unknown key or ID returns false and writes nothing.
platform::Result<bool> SecretStore::Delete(std::string_view workloadKey, std::string_view secretID) {
  std::unique_lock lock(mu_);
  if (refusal_) return refuseChange();
  auto workload = secrets_.find(workloadKey);
  if (workload == secrets_.end()) return false;
  auto slot = workload->second.find(secretID);
  if (slot == workload->second.end()) return false;

  // extract keeps the nodes themselves, so a failure can reinsert them without copying. A workload
  // left empty is taken out before the write, so the file never holds an empty workload.
  auto removed = workload->second.extract(slot);
  SecretMap::node_type emptied;
  if (workload->second.empty()) emptied = secrets_.extract(workload);

  Error err = persistLocked();
  if (!err) return true;
  // The workload's old iterator died with its extract, so the iterator comes back from the
  // reinsert; the workload goes back first so the secret has somewhere to land.
  if (emptied) workload = secrets_.insert(std::move(emptied)).position;
  workload->second.insert(std::move(removed));
  return err;
}

std::optional<EncryptedSecret> SecretStore::Get(std::string_view workloadKey, std::string_view secretID) const {
  std::shared_lock lock(mu_);
  auto workload = secrets_.find(workloadKey);
  if (workload == secrets_.end()) return std::nullopt;
  auto slot = workload->second.find(secretID);
  if (slot == workload->second.end()) return std::nullopt;
  return slot->second;
}

std::vector<EncryptedSecret> SecretStore::GetAll(std::string_view workloadKey) const {
  std::shared_lock lock(mu_);
  std::vector<EncryptedSecret> out;
  auto workload = secrets_.find(workloadKey);
  if (workload == secrets_.end()) return out;
  out.reserve(workload->second.size());
  // The map is ordered, so the copies come out in ascending ID.
  for (const auto& [id, secret] : workload->second) out.push_back(secret);
  return out;
}

platform::json::Value SecretStore::List(std::string_view workloadKey) const {
  std::shared_lock lock(mu_);
  platform::json::Value out = platform::json::Value::array();
  auto workload = secrets_.find(workloadKey);
  if (workload == secrets_.end()) return out;
  for (const auto& [id, secret] : workload->second) out.push_back(secretSummary(secret));
  return out;
}

std::size_t SecretStore::workloadCount() const {
  std::shared_lock lock(mu_);
  return secrets_.size();
}

// The path is used as given; an unset or empty setting gives a memory-only store.
std::unique_ptr<SecretStore> NewSecretStore(const platform::settings::Source& settings) {
  const std::string path = settings.text("JORV_SECRETS_FILE");
  if (path.empty()) return std::make_unique<SecretStore>();
  return std::make_unique<SecretStore>(path);
}

}  // namespace ostrel::app::secrets
