// The ai-action-v1 envelope posted to the attestation endpoint: the
// predicate, its subject digest and one Ed25519 signature over the 32 raw
// bytes of the predicate's canonical digest (a verifier re-derives the
// canonical predicate from the `predicate` member).
#pragma once

#include <string>
#include <string_view>

#include "pkg/aicompliance/predicate.hpp"
#include "pkg/aicompliance/signer.hpp"

namespace ostrel::aicompliance {

// "sha256:" + hex SHA-256 of the output digest's text when it is non-empty,
// else of "<method>:<current Unix time in nanoseconds>".
std::string subjectDigest(const Record& rec);

// The envelope as compact JSON: members and signature members in ascending
// key order, one signature naming `issuer` ("urn:jorv:ostrel-ai:<node id>"
// for the advisor).
platform::Result<std::string> buildEnvelope(const Predicate& p, const CanonicalDigest& digest,
                                            const std::string& subject, const Signer& signer,
                                            std::string_view issuer);

}  // namespace ostrel::aicompliance
