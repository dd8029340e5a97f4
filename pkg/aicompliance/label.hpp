// Content digests and the AI label that every advisor reply carries.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::aicompliance {

inline constexpr std::string_view kDisclosure =
    "This output was produced by an AI system. It is advisory only and has not been reviewed or applied by a "
    "human unless explicitly indicated. Verify before relying on it.";

// "sha256:" and the 64 lowercase hex digits of SHA-256 over the bytes.
std::string ContentDigest(std::string_view bytes);
inline std::string ContentDigestString(std::string_view text) { return ContentDigest(text); }

struct Label {
  bool AIGenerated = true;
  std::string Text;        // "AI-generated suggestion" for the advisor
  std::string Disclosure;  // always kDisclosure
  std::string Oversight;   // "advisory" or "applied"
  std::string AttestationDigest;
};

Label NewLabel(std::string text, std::string oversight);

}  // namespace ostrel::aicompliance
