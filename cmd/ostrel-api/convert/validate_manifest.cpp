// POST /validate/manifest: the HTTP side of the structural check
// (pkg/converter/validate.hpp).
#include "cmd/ostrel-api/convert/convert_handlers.hpp"

#include <string_view>

#include "pkg/converter/validate.hpp"
#include "platform/http/json_body.hpp"
#include "platform/http/reply.hpp"
#include "platform/json/json.hpp"

namespace ostrel::app::convert {
namespace {

using platform::json::Value;

void writeInvalid(platform::http::ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  Value reply = platform::http::errorBody(code, message);
  reply["valid"] = false;
  platform::http::writeJSON(w, status, reply);
}

}  // namespace

platform::http::Handler handleValidateManifest() {
  return [](platform::http::ResponseWriter& w, platform::http::Request& r) {
    w.header().set("Content-Type", "application/json");
    converter::ManifestValidator validator;
    platform::http::BodyScan scan;
    {
      platform::http::BodyResult body = r.readBody(converter::MaxValidateBody);
      scan = platform::http::scanLimitedBody(body, &validator.events());
    }  // the body is released here, before the reply is built
    if (scan == platform::http::BodyScan::tooLarge) {
      writeInvalid(w, 413, "MANIFEST_TOO_LARGE", "Manifest exceeds the 32 MiB validation limit");
      return;
    }
    const converter::ManifestCheck check = validator.result();
    if (scan == platform::http::BodyScan::invalid || check.verdict == converter::ManifestVerdict::bodyNotObject) {
      writeInvalid(w, 400, "INVALID_JSON", "Could not parse request body");
      return;
    }
    if (check.verdict == converter::ManifestVerdict::empty) {
      writeInvalid(w, 400, "EMPTY_MANIFEST", "Manifest content is required");
      return;
    }
    if (check.verdict == converter::ManifestVerdict::notObject) {
      writeInvalid(w, 422, "INVALID_MANIFEST", "Manifest is not valid JSON");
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
    reply["warnings"] = check.warnings.empty() ? Value(nullptr) : Value(check.warnings);
    reply["workload_type_vm"] = check.isVM;
    platform::http::writeJSON(w, 200, reply);
  };
}

}  // namespace ostrel::app::convert
