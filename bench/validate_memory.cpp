// Peak memory of the manifest validation (pkg/converter/validate.hpp) as
// POST /validate/manifest runs it, the body read under its limit and then
// walked as JSON events, for a manifest just under the 32 MiB body limit;
// against a peer that decodes the same body into a JSON tree
// (nlohmann::json::parse, what a handler that decodes the manifest into a
// generic map would hold).
//
// Each measurement runs in a child process of its own so that its high-water
// mark (ru_maxrss) is its own. The body is streamed to the validation from a
// generator, as a socket would deliver it, so the one full copy of the body is
// the one the validation reads. Printed: the peak growth over the baseline,
// as a multiple of the body size, and the ratio of the two.
//
//   bench_validate_memory            # prints the table; exits 1 when the
//                                    # validation peak exceeds 3x the body,
//                                    # for a manifest or for a body nested
//                                    # as deep as the limit allows
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/peak_memory.hpp"
#include "pkg/converter/validate.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/json_body.hpp"
#include "platform/http/recorder.hpp"

namespace {

using ostrel::bench::inChild;
using ostrel::bench::maxRssKiB;

using ostrel::converter::MaxValidateBody;

// A manifest-shaped request body: a few top-level members, then a `files`
// map of fixed-width entries filling the body up to the limit.
class ManifestBody final : public ostrel::platform::http::BodySource {
 public:
  static constexpr const char* kHead =
      R"({"manifest":{"id":"bench","format_version":"2.0","source_image":"alpine",)"
      R"("runtime":{"entrypoint":["/app/server"],"mode":"container"},"signatures":[{"sig":"x"}],"files":{)";
  static constexpr const char* kTail = "}}}";

  ManifestBody() {
    entryLen_ = entry(0).size();
    std::size_t fixed = std::strlen(kHead) + std::strlen(kTail);
    entries_ = (MaxValidateBody - fixed) / (entryLen_ + 1);
    total_ = fixed + entries_ * entryLen_ + (entries_ - 1);
  }
  std::size_t size() const { return total_; }

  long read(char* buf, std::size_t n) override {
    while (pending_.size() - pos_ < n && stage_ < 3) refill();
    std::size_t k = std::min(n, pending_.size() - pos_);
    std::memcpy(buf, pending_.data() + pos_, k);
    pos_ += k;
    return static_cast<long>(k);
  }

 private:
  static std::string entry(std::size_t i) {
    char buf[256];
    int n = std::snprintf(buf, sizeof buf,
                          R"("/usr/lib/bench/%010zu.so":{"size":%10zu,"mode":"0644","sha256":"%064zx"})", i,
                          i * 37, i * 2654435761u);
    return std::string(buf, static_cast<std::size_t>(n));
  }
  void refill() {
    pending_.erase(0, pos_);
    pos_ = 0;
    if (stage_ == 0) {
      pending_ += kHead;
      stage_ = 1;
    } else if (stage_ == 1) {
      for (int k = 0; k < 256 && next_ < entries_; ++k, ++next_) {
        if (next_ > 0) pending_ += ',';
        pending_ += entry(next_);
      }
      if (next_ == entries_) stage_ = 2;
    } else {
      pending_ += kTail;
      stage_ = 3;
    }
  }

  std::size_t entryLen_ = 0, entries_ = 0, total_ = 0, next_ = 0;
  int stage_ = 0;
  std::string pending_;
  std::size_t pos_ = 0;
};

struct Measure {
  long baselineKiB = 0;
  long peakKiB = 0;
  long bodyBytes = 0;
  int status = 0;
};

// A validation request whose body streams a fresh ManifestBody.
ostrel::platform::http::Request manifestRequest() {
  auto body = std::make_shared<ManifestBody>();
  ostrel::platform::http::Request r = ostrel::platform::http::newRequest("POST", "/api/v1/validate/manifest");
  r.contentLength = static_cast<long long>(body->size());
  r.body = std::move(body);
  return r;
}

// A validation request whose body is `{"manifest":` and then '[' up to the
// limit: nesting that no walk may follow level by level.
ostrel::platform::http::Request deepRequest() {
  std::string body = R"({"manifest":)";
  body.resize(MaxValidateBody, '[');
  return ostrel::platform::http::newRequest("POST", "/api/v1/validate/manifest", std::move(body));
}

Measure runValidation(ostrel::platform::http::Request r) {
  Measure m;
  m.bodyBytes = static_cast<long>(r.contentLength);
  m.baselineKiB = maxRssKiB();
  {
    ostrel::converter::ManifestValidator validator;
    auto read = r.readBody(MaxValidateBody);
    auto scan = ostrel::platform::http::scanLimitedBody(read, &validator.events());
    const bool valid = scan == ostrel::platform::http::BodyScan::ok &&
                       validator.result().verdict == ostrel::converter::ManifestVerdict::valid;
    m.status = valid ? 200 : 400;
    m.peakKiB = maxRssKiB();
  }
  return m;
}

Measure runTreePeer() {
  ostrel::platform::http::Request r = manifestRequest();
  Measure m;
  m.bodyBytes = static_cast<long>(r.contentLength);
  m.baselineKiB = maxRssKiB();
  {
    auto read = r.readBody(MaxValidateBody);
    auto tree = nlohmann::json::parse(read.data, nullptr, false);
    m.status = tree.is_discarded() ? 400 : 200;
    m.peakKiB = maxRssKiB();
  }
  return m;
}

double growthOverBody(const Measure& m) {
  return static_cast<double>(m.peakKiB - m.baselineKiB) * 1024.0 / static_cast<double>(m.bodyBytes);
}

}  // namespace

int main() {
  Measure ours = inChild([] { return runValidation(manifestRequest()); });
  Measure deep = inChild([] { return runValidation(deepRequest()); });
  Measure peer = inChild(runTreePeer);
  if (ours.status != 200 || deep.status != 400 || peer.status != 200) {
    std::fprintf(stderr, "unexpected status: validation %d, deep nesting %d, tree peer %d\n", ours.status, deep.status,
                 peer.status);
    return 1;
  }
  double oursX = growthOverBody(ours), deepX = growthOverBody(deep), peerX = growthOverBody(peer);
  std::printf("body: %.1f MiB (limit %zu MiB)\n", static_cast<double>(ours.bodyBytes) / (1 << 20),
              MaxValidateBody >> 20);
  std::printf("%-28s %12s %14s\n", "", "peak growth", "x body size");
  std::printf("%-28s %9.1f MiB %13.2fx\n", "manifest validation", (ours.peakKiB - ours.baselineKiB) / 1024.0,
              oursX);
  std::printf("%-28s %9.1f MiB %13.2fx\n", "deep nesting (400)", (deep.peakKiB - deep.baselineKiB) / 1024.0, deepX);
  std::printf("%-28s %9.1f MiB %13.2fx\n", "peer: body + JSON tree", (peer.peakKiB - peer.baselineKiB) / 1024.0,
              peerX);
  std::printf("peer / validation: %.1fx\n", peerX / oursX);
  return oursX <= 3.0 && deepX <= 3.0 ? 0 : 1;
}
