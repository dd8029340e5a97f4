// The secrets routes (tier secrets), under /api/v1:
//   POST   /workload/{id}/secrets             add a secret the client encrypted (body at most 1 MiB): 201
//   GET    /workload/{id}/secrets             summaries of the workload's secrets, with a note
//   GET    /workload/{id}/secrets/{secretId}  one summary
//   DELETE /workload/{id}/secrets/{secretId}  remove one
//
// Secrets are kept under the caller's workspace and the path's workload ID
// (secretStoreKey); no reply ever holds a ciphertext. Every reply is JSON;
// failures have the envelope {"success":false,"error":{"code","message"}}:
//   401 UNAUTHORIZED        "Authentication required" (no workspace)
//   400 MISSING_ID          "Workload ID is required" (add, list),
//                           "Workload ID and secret ID are required" (show, delete)
//   400 INVALID_JSON        "Could not parse request body" (add: not the request
//                           record, or its first value runs past 1 MiB)
//   400 MISSING_FIELDS      "name, ciphertext, and recipient are required"
//   400 INVALID_CIPHERTEXT  "pre_encrypted ciphertext must be valid AGE-armored data"
//   400 INVALID_RECIPIENT   "recipient must be a valid AGE public key (age1...)"
//   404 NOT_FOUND           "Secret '<secretId>' not found for workload '<id>'"
//   500 INTERNAL            "Failed to persist secrets" (add, delete: the file did
//                           not take the change, which is then undone)
// All four are blocking routes: add and delete write the file, and list and
// show wait on the store's lock while a change writes it.
#pragma once

#include <cstddef>

#include "cmd/ostrel-api/secrets/store.hpp"
#include "platform/clock/clock.hpp"
#include "platform/http/handler.hpp"

namespace ostrel::app::secrets {

inline constexpr std::size_t MaxAddSecretBody = 1 << 20;

platform::http::Handler handleAddSecret(SecretStore& store, platform::Clock now = platform::systemClock());
platform::http::Handler handleListSecrets(const SecretStore& store);
platform::http::Handler handleGetSecret(const SecretStore& store);
platform::http::Handler handleDeleteSecret(SecretStore& store);

}  // namespace ostrel::app::secrets
