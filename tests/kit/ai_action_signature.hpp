// The signature of an AI-action envelope checked as an outside verifier
// would: the predicate made canonical by the npm canonicalize peer
// (tests/peers), its SHA-256 by `openssl dgst`, and the Ed25519 signature
// over those 32 bytes by `openssl pkeyutl` with the public half of the
// signing key file the server was given.
#pragma once

#include <filesystem>
#include <string>

#include "platform/json/json.hpp"

namespace ostrel::tests::kit {

// openssl's verdict ("Signature Verified Successfully" when it holds), or
// what went wrong before it was asked.
std::string verifyAIActionSignature(const platform::json::Value& envelope, const std::filesystem::path& signingKeyPem);

}  // namespace ostrel::tests::kit
