// The secret store: each workload's encrypted secrets, per workspace, in
// memory and, when a file is configured, in that file.
//
// Secrets are kept under a workload key, the tenant (the request's workspace
// id, empty when anonymous), "/" and the workload ID (secretStoreKey); the
// routes and the deploy road build it alike.
//
// The file (secrets_file.hpp) is rewritten whole after every change, through
// the state-file writer (mode 0600, "<file>.tmp", fsync, rename), while the
// change holds the write lock, so the file always equals the map a reader sees
// and a crash leaves the old file or the new one whole. A change the file did
// not take is undone and reported; the store then holds what the file holds.
// A file that exists but could not be read or decoded at start is never
// overwritten: the store starts empty and refuses every change.
//
// Reads take the read lock and hand out copies. All methods are safe to call
// from any number of threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/secrets/secret.hpp"
#include "platform/errors/result.hpp"
#include "platform/json/json.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::secrets {

using ostrel::secrets::EncryptedSecret;

// Secrets files above this size are not read, and never written.
inline constexpr std::size_t kMaxSecretsFileBytes = std::size_t{1} << 30;

// Secret ID to secret, and workload key to those; both in ascending byte order.
using WorkloadSecrets = std::map<std::string, EncryptedSecret, std::less<>>;
using SecretMap = std::map<std::string, WorkloadSecrets, std::less<>>;

// The workload key of `workloadID` for `tenant`: "<tenant>/<workloadID>".
std::string secretStoreKey(std::string_view tenant, std::string_view workloadID);

// What a list or show reply says of a secret, never its ciphertext: an object
// with `created`, `id`, `name`, `recipient` and `type`, keys in that (byte) order.
platform::json::Value secretSummary(const EncryptedSecret& secret);

class SecretStore {
 public:
  // A store in memory only. A change that would make the secrets larger than
  // `maxBytes` in the file's encoding is refused, as with a file.
  explicit SecretStore(std::size_t maxBytes = kMaxSecretsFileBytes) : maxFileBytes_(maxBytes) {}
  // A store mirrored to `filePath`, loaded from it now (see NewSecretStore).
  // Files over `maxFileBytes` are not read, and a change that would make the
  // file larger is refused, so that every file written loads again.
  explicit SecretStore(std::filesystem::path filePath, std::size_t maxFileBytes = kMaxSecretsFileBytes);

  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // Stores `secret` under its ID in the workload's map (replacing one with the
  // same ID), then writes the file. When the file did not take the change,
  // or the store refuses changes, nothing changes and the error says why.
  platform::Error Add(std::string_view workloadKey, EncryptedSecret secret);

  // Removes the secret; a workload left without secrets is removed too.
  // false (nothing written) when the store does not hold it; an error when
  // the file did not take the change or the store refuses changes (checked
  // first), and then nothing changes.
  platform::Result<bool> Delete(std::string_view workloadKey, std::string_view secretID);

  std::optional<EncryptedSecret> Get(std::string_view workloadKey, std::string_view secretID) const;
  // Every secret of the workload, in ID order; empty when it has none.
  std::vector<EncryptedSecret> GetAll(std::string_view workloadKey) const;
  // The summaries (secretSummary) of the workload's secrets, a JSON array in ID order.
  platform::json::Value List(std::string_view workloadKey) const;

  // The number of workload keys held.
  std::size_t workloadCount() const;
  // Whether the store refuses changes (its file could not be loaded at start).
  bool refusesChanges() const { return static_cast<bool>(refusal_); }

 private:
  // Checks the size of the secrets as a file, then writes the file (when
  // there is one); a failure is logged and returned.
  platform::Error persistLocked() const;
  // Logs and returns the refusal of a change.
  platform::Error refuseChange() const;

  mutable std::shared_mutex mu_;
  SecretMap secrets_;
  const std::filesystem::path filePath_;  // empty: memory only
  const std::size_t maxFileBytes_ = kMaxSecretsFileBytes;
  platform::Error refusal_;              // set once, at load; then only read
};

// The store of JORV_SECRETS_FILE (taken as given, read once): memory only
// when it is unset or empty. With a file, a leftover "<file>.tmp" of a killed
// write is removed, then the file is loaded, logging
//   "Loaded %d workloads' secrets from %s"             (workload keys, path)
//   "WARN: failed to read secrets file %s: %v"         (not readable: the store refuses changes)
//   "WARN: failed to parse secrets file %s: %v"        (not decodable: likewise)
// A missing file is an empty store and logs nothing.
std::unique_ptr<SecretStore> NewSecretStore(const platform::settings::Source& settings);

}  // namespace ostrel::app::secrets
