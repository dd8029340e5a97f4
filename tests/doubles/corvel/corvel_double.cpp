/*
 * A fake prepare endpoint. The constructor registers one handler that checks the bearer token,
 * then the content type, then builds its answer from the current script. The script and the delay
 * are atomics, so a test can change them while server threads are answering. prepareBodies reads
 * back what the server recorded at the prepare path.
 */
#include "tests/doubles/corvel/corvel_double.hpp"

#include <thread>

namespace ostrel::tests::doubles {
namespace {

namespace http = platform::http;

// Builds a result with a fixed prepareId and workloadId, leaving out any member whose argument is
// empty. For example, ("failed", "", "") gives
// {"prepareId":"p-1","workloadId":"web","status":"failed"}.
std::string signedResult(const std::string& status, const std::string& digest, const std::string& format) {
  std::string out = R"({"prepareId":"p-1","workloadId":"web","status":")" + status + R"(")";
  if (!digest.empty()) out += R"(,"manifestDigest":")" + digest + R"(")";
  if (!format.empty()) out += R"(,"signature":{"format":")" + format + R"(","keyRef":"k"})";
  return out + "}";
}

}  // namespace

CorvelDouble::CorvelDouble(std::string token) : token_(std::move(token)) {
  server_.handle("POST", "/api/v1/prepare", [this](http::ResponseWriter& w, http::Request& r) {
    // The token is checked first, so a request with a wrong token and a wrong content type gets
    // 401, not 415.
    if (r.headers.get("Authorization") != "Bearer " + token_) return w.writeHeader(401);
    if (r.headers.get("Content-Type") != "application/json") return w.writeHeader(415);
    std::string body;
    int status = 200;
    // The script is loaded once per request, so a change made mid-request does not mix two
    // scripts.
    switch (script_.load()) {
      case PrepareScript::succeeded: body = signedResult("succeeded", kDigest, "cosign"); break;
      case PrepareScript::succeededCaps: body = signedResult("SUCCEEDED", kDigest, "cosign"); break;
      case PrepareScript::stubFormat: body = signedResult("succeeded", kDigest, "stub"); break;
      case PrepareScript::stubCaps: body = signedResult("succeeded", kDigest, "STUB"); break;
      case PrepareScript::blankFormat: body = signedResult("succeeded", kDigest, "  "); break;
      case PrepareScript::noSignature: body = signedResult("succeeded", kDigest, ""); break;
      case PrepareScript::noDigest: body = signedResult("succeeded", "", "cosign"); break;
      case PrepareScript::failedWithError: body = R"({"status":"failed","error":"quota exceeded"})"; break;
      case PrepareScript::failedNoError: body = R"({"status":"failed"})"; break;
      // The body still says succeeded, so only the HTTP status carries the failure.
      case PrepareScript::status500: status = 500; body = R"({"status":"succeeded"})"; break;
      case PrepareScript::notJson: body = "not json"; break;
      case PrepareScript::oversized:
        // 1 << 20 is 1,048,576 'p' characters, so the body passes 1 MiB before the status member
        // is reached.
        body = R"({"prepareId":")" + std::string(1 << 20, 'p') + R"(","status":"succeeded"})";
        break;
      case PrepareScript::slow:
        // The delay is read per request and blocks this server thread. It is 3000 ms unless
        // slowFor changed it.
        std::this_thread::sleep_for(slow_.load());
        body = signedResult("succeeded", kDigest, "cosign");
        break;
      // The digest looks like a command-line option.
      case PrepareScript::dashDigest: body = signedResult("succeeded", "--privileged", "cosign"); break;
    }
    // The JSON content type is sent even for notJson and status500.
    w.header().set("Content-Type", "application/json");
    w.writeHeader(status);
    w.write(body);
  });
}

std::vector<std::string> CorvelDouble::prepareBodies() const {
  std::vector<std::string> out;
  // Every request the server recorded at this path is included, in the order it was recorded.
  for (const auto& r : server_.requestsTo("/api/v1/prepare")) out.push_back(r.body);
  return out;
}

}  // namespace ostrel::tests::doubles
