// The server's private key for opening workload secrets at deploy time,
// looked up in the settings (and key files) at every call:
//   1. with `provider` (the provider chosen at start) named "nacl":
//      JORV_NACL_PRIVATE_KEY when not empty, trimmed; else JORV_NACL_KEY_FILE
//      when not empty: the file's whole content, trimmed
//      ("failed to read NaCl key file <path>: <cause>"); neither set: go on;
//   2. JORV_AGE_PRIVATE_KEY when not empty, trimmed;
//   3. JORV_AGE_KEY_FILE when not empty: the first line of the file that,
//      trimmed, begins "AGE-SECRET-KEY-" ("failed to read AGE key file
//      <path>: <cause>", "no AGE secret key found in key file <path>");
//   4. else "no private key configured (set JORV_AGE_PRIVATE_KEY or JORV_AGE_KEY_FILE)".
// Key files over 64 KiB are refused as unreadable. The caller wipes the key
// (platform::crypto::wipe) when done with it.
#pragma once

#include <string>

#include "platform/errors/result.hpp"
#include "platform/settings/settings.hpp"
#include "sdk/encryption/provider.hpp"

namespace ostrel::app::secrets {

platform::Result<std::string> getPrivateKey(const platform::settings::Source& settings,
                                            const sdk::encryption::SecretProvider* provider);

}  // namespace ostrel::app::secrets
