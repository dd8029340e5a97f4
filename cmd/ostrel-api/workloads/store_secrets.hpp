// The deploy's view of the secret store: GetAll of the store under the
// workload key, getPrivateKey with the provider chosen at start, and that
// provider's Decrypt, or the direct age decryption when none was chosen.
#pragma once

#include <memory>

#include "cmd/ostrel-api/secrets/store.hpp"
#include "cmd/ostrel-api/workloads/deploy.hpp"
#include "sdk/encryption/provider.hpp"

namespace ostrel::app::workloads {

class StoreSecrets final : public DeploySecrets {
 public:
  // `provider` may be null; all three outlive this object.
  StoreSecrets(const secrets::SecretStore& store, const sdk::encryption::SecretProvider* provider,
               std::shared_ptr<const platform::settings::Source> settings);

  std::vector<ostrel::secrets::EncryptedSecret> GetAll(std::string_view tenant, std::string_view workloadName) const override;
  platform::Result<std::string> privateKey() const override;
  platform::Result<std::string> Decrypt(const platform::Context& ctx, std::string_view ciphertext,
                                        std::string_view privateKey) const override;

 private:
  const secrets::SecretStore& store_;
  const sdk::encryption::SecretProvider* provider_;
  std::shared_ptr<const platform::settings::Source> settings_;
};

}  // namespace ostrel::app::workloads
