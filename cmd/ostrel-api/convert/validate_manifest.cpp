// POST /validate/manifest: the HTTP side of the structural check
// (pkg/converter/validate.hpp).
#include "cmd/ostrel-api/convert/convert_handlers.hpp"

#include "cmd/ostrel-api/convert/error_reply.hpp"
#include "pkg/converter/validate.hpp"
#include "platform/http/json_body.hpp"
#include "platform/http/reply.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app::convert {

using platform::json::Value;

// The validator takes parse events while the body is scanned, so no value tree of the manifest is
// built. The checks run in order: too large gives 413, a parse error or non-object body gives 400,
// an empty manifest gives 400, and a non-object manifest gives 422. Only then is the 200 reply
// built from the check.
platform::http::Handler handleValidateManifest() {
  return [](platform::http::ResponseWriter& w, platform::http::Request& r) {
    w.header().set("Content-Type", "application/json");
    converter::ManifestValidator validator;
    platform::http::BodyScan scan;
    {
      platform::http::BodyResult body = r.readBody(converter::MaxValidateBody);
      // The validator's result is read only after this scan has finished, since the scan feeds it
      // every event.
      scan = platform::http::scanLimitedBody(body, &validator.events());
    }  // the body is released here, before the reply is built
    if (scan == platform::http::BodyScan::tooLarge) {
      writeFlaggedError(w, 413, "valid", "MANIFEST_TOO_LARGE", "Manifest exceeds the 32 MiB validation limit");
      return;
    }
    const converter::ManifestCheck check = validator.result();
    if (scan == platform::http::BodyScan::invalid || check.verdict == converter::ManifestVerdict::bodyNotObject) {
      writeFlaggedError(w, 400, "valid", "INVALID_JSON", "Could not parse request body");
      return;
    }
    if (check.verdict == converter::ManifestVerdict::empty) {
      writeFlaggedError(w, 400, "valid", "EMPTY_MANIFEST", "Manifest content is required");
      return;
    }
    if (check.verdict == converter::ManifestVerdict::notObject) {
      writeFlaggedError(w, 422, "valid", "INVALID_MANIFEST", "Manifest is not valid JSON");
      return;
    }

    Value reply = Value::object();
    reply["integrity_note"] =
        "Signature/maturity verification is enforced by the Jorvainer runtime, not by /validate/manifest.";
    reply["integrity_verified"] = false;
    reply["maturity"] = check.maturity;
    reply["signed"] = check.isSigned;
    reply["structural"] = true;
    reply["valid"] = true;
    // With no warnings the member is null rather than an empty array.
    reply["warnings"] = check.warnings.empty() ? Value(nullptr) : Value(check.warnings);
    reply["workload_type_vm"] = check.isVM;
    platform::http::writeJSON(w, 200, reply);
  };
}

}  // namespace ostrel::app::convert
