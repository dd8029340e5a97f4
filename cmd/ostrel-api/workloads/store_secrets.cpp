#include "cmd/ostrel-api/workloads/store_secrets.hpp"

#include "cmd/ostrel-api/secrets/private_key.hpp"
#include "pkg/secrets/decrypt.hpp"

namespace ostrel::app::workloads {

StoreSecrets::StoreSecrets(const secrets::SecretStore& store, const sdk::encryption::SecretProvider* provider,
                           std::shared_ptr<const platform::settings::Source> settings)
    : store_(store), provider_(provider), settings_(std::move(settings)) {}

std::vector<ostrel::secrets::EncryptedSecret> StoreSecrets::GetAll(std::string_view tenant,
                                                                   std::string_view workloadName) const {
  return store_.GetAll(secrets::secretStoreKey(tenant, workloadName));
}

platform::Result<std::string> StoreSecrets::privateKey() const { return secrets::getPrivateKey(*settings_, provider_); }

platform::Result<std::string> StoreSecrets::Decrypt(const platform::Context& ctx, std::string_view ciphertext,
                                                    std::string_view privateKey) const {
  if (provider_ != nullptr) return provider_->Decrypt(ctx, ciphertext, privateKey);
  return ostrel::secrets::Decrypt(ctx, ciphertext, privateKey);
}

}  // namespace ostrel::app::workloads
