/*
 * Builds prefixed SHA-256 content digests and advisor labels whose disclosure is always the fixed
 * text and whose attestation digest starts empty.
 */
#include "pkg/aicompliance/label.hpp"

#include "platform/crypto/crypto.hpp"

namespace ostrel::aicompliance {

std::string ContentDigest(std::string_view bytes) { return "sha256:" + platform::crypto::sha256Hex(bytes); }

Label NewLabel(std::string text, std::string oversight) {
  return Label{true, std::move(text), std::string(kDisclosure), std::move(oversight), ""};
}

}  // namespace ostrel::aicompliance
