// The demonstration signature of converted manifests: an ECDSA P-256 signature
// over SHA-256 of the manifest's canonical JSON (ledger/canon), made with the
// key whose PEM file JORV_DEMO_SIGNING_KEY names. A verifier recomputes the
// canonical form of the manifest in the conversion reply and checks `sig`
// against it.
//
// Signing never fails a conversion: a missing setting, an unreadable file, a
// file without PEM block, a key that is not an EC private key (SEC 1 or
// PKCS #8), or any other failure gives no signature. An EC key on another
// curve than P-256 is refused too (with one warning in the process log), since
// the signature is labelled "ecdsa-p256-sha256".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/settings/settings.hpp"
#include "sdk/shared/manifest.hpp"

namespace ostrel::converter {

inline constexpr const char* kDemoSigningKeyEnv = "JORV_DEMO_SIGNING_KEY";

// The server's signature record of a conversion reply (distinct from the
// `signatures` entries of the manifest format).
struct DemoManifestSignature {
  std::string algorithm = "ecdsa-p256-sha256";
  std::string keyid = "demo-key";
  std::string sig;        // standard base64, padded, of the DER-encoded ECDSA signature
  bool verified = false;  // the signature checked against the key's public half
};

// Record-ordered JSON: algorithm, keyid, sig, verified.
platform::json::Value toJson(const DemoManifestSignature& s);

// Signs `manifest` with the key named by JORV_DEMO_SIGNING_KEY in `settings`
// (trimmed; read at each call). Nothing when the setting is empty or anything
// fails.
std::optional<DemoManifestSignature> signManifestDemoKey(const platform::settings::Source& settings,
                                                        const sdk::shared::JorvainerManifest& manifest);

// The same over the JSON text of one object, with the key file at `keyPath`.
std::optional<DemoManifestSignature> signJsonWithKeyFile(const std::string& keyPath, std::string_view json);

}  // namespace ostrel::converter
