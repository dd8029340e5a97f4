// Direct age decryption, for deploys when no secret provider was selected at
// start-up. It takes the steps of the age provider's Decrypt (the identity in
// a 0600 "age-identity-<random>" file of the temporary directory, removed on
// every path; `age -d -i <file>` with the data on standard input, under the
// caller's Context), with its own errors:
//   "private key (identity) is required", then "encrypted data is required",
//   "failed to create temp key file: <cause>",
//   "failed to set key file permissions: <cause>",
//   "failed to write identity: <cause>",
//   "age decrypt failed: <trimmed stderr> (err: <run error>)".
#pragma once

#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::secrets {

platform::Result<std::string> Decrypt(const platform::Context& ctx, std::string_view data, std::string_view privateKey);

}  // namespace ostrel::secrets
