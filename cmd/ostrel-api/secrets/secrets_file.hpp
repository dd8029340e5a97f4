// The secrets file: one JSON object whose only member `workloads` maps each
// workload key to an object that maps each secret ID to its EncryptedSecret.
// Keys of both maps in ascending byte order, each secret's members in record
// order (empty `mount_path` and `plaintext_hash` left out), two-space
// indentation, no final line break. It holds ciphertexts only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cmd/ostrel-api/secrets/store.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::app::secrets {

// The file's text for `secrets`. Written directly, without a JSON value tree:
// the whole map is encoded under the store's write lock at every change.
std::string encodeSecretsFile(const SecretMap& secrets);

// The map in a file's text. null, and a `workloads` that is absent or null,
// give an empty map; a workload holding null an empty one. Anything that is
// not such an object, or a member of the wrong type, is an error.
platform::Result<SecretMap> decodeSecretsFile(std::string_view text);

}  // namespace ostrel::app::secrets
