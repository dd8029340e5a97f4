// The conversion and validation endpoints (convert tier), under /api/v1:
//   POST /convert/dockerfile  converts a Dockerfile (body at most 2 MiB) into
//                             a manifest, applies the `fips` and `profile`
//                             options, records the conversion (usage count,
//                             workspace manifest list, "mcp.tool_call" audit
//                             event) and signs the manifest when a demo key is
//                             configured (pkg/converter/demo_signature.hpp)
//   POST /validate/manifest   checks a manifest of at most 32 MiB structurally
//                             (pkg/converter/validate.hpp) and answers its
//                             warnings; verifies no signature
//
// The usage count happens before the body is read, for every request. A body
// over the limit answers 413 only when its first JSON value runs past the
// limit; a syntax error before it answers 400. Recording failures never fail
// a conversion. The conversion reply is encoded straight from the result; one
// over 64 KiB goes out in pieces as it is encoded (chunked), so it is never
// held whole. Validation holds a large manifest once, as the request body.
#pragma once

#include <cstddef>
#include <memory>

#include "internal/audit/audit.hpp"
#include "internal/metering/metering.hpp"
#include "internal/workspace/workspace.hpp"
#include "platform/http/handler.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::convert {

inline constexpr std::size_t MaxConvertBody = 2 << 20;  // 2 MiB
inline constexpr const char* kProfileAnnotation = "jorv-ostrel.classifier-profile";

platform::http::Handler handleConvertDockerfile(std::shared_ptr<const platform::settings::Source> settings,
                                                metering::Meter& meter, workspace::Store& store,
                                                audit::Logger& auditLog);
platform::http::Handler handleValidateManifest();

}  // namespace ostrel::app::convert
