// Peak memory of an upload of the full 256 MiB as POST /workload/analyze
// takes it: the form read under analyzer::formLimits (large file parts
// spooled), then analyzer::analyzeUpload. Against a peer that reads the whole
// body into memory before parsing it (what a form reader without spooling
// holds).
//
// Each measurement runs in a child process of its own so that its high-water
// mark (ru_maxrss) is its own. The multipart body is generated as it is read,
// as a socket would deliver it. Printed: the peak growth over the baseline,
// as a multiple of the 64 MiB in-memory bound, and the ratio of the two.
//
//   bench_upload_memory              # prints the table; exits 1 when the
//                                    # upload's peak passes 1.5x the bound
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/peak_memory.hpp"
#include "pkg/analyzer/upload.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/recorder.hpp"
#include "platform/multipart/multipart.hpp"

namespace {

using ostrel::bench::inChild;
using ostrel::bench::maxRssKiB;

using ostrel::analyzer::MaxUploadBody;
using ostrel::analyzer::MaxUploadMemory;

const std::string kBoundary = "bench-boundary-7d1c";

// A multipart body of exactly MaxUploadBody bytes whose one file part is
// filled with a repeating non-ELF pattern.
class UploadBody final : public ostrel::platform::http::BodySource {
 public:
  UploadBody()
      : head_("--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"workload\"; filename=\"big.bin\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n"),
        tail_("\r\n--" + kBoundary + "--\r\n"),
        fill_(MaxUploadBody - head_.size() - tail_.size()) {}
  std::size_t size() const { return head_.size() + fill_ + tail_.size(); }

  long read(char* buf, std::size_t n) override {
    std::size_t k = std::min(n, size() - pos_);
    for (std::size_t i = 0; i < k; ++i) buf[i] = at(pos_ + i);
    pos_ += k;
    return static_cast<long>(k);
  }

 private:
  char at(std::size_t p) const {
    if (p < head_.size()) return head_[p];
    p -= head_.size();
    if (p < fill_) return static_cast<char>('a' + p % 23);
    return tail_[p - fill_];
  }
  std::string head_, tail_;
  std::size_t fill_;
  std::size_t pos_ = 0;
};

struct Measure {
  long baselineKiB = 0;
  long peakKiB = 0;
  int status = 0;
};

ostrel::platform::http::Request uploadRequest(std::shared_ptr<UploadBody> body) {
  auto r = ostrel::platform::http::newRequest("POST", "/api/v1/workload/analyze");
  r.headers.set("Content-Type", "multipart/form-data; boundary=" + kBoundary);
  r.contentLength = static_cast<long long>(body->size());
  r.body = std::move(body);
  return r;
}

Measure runUpload() {
  auto r = uploadRequest(std::make_shared<UploadBody>());
  Measure m;
  m.baselineKiB = maxRssKiB();
  {
    auto form = ostrel::platform::multipart::readForm(r.ctx, *r.body, r.headers.get("Content-Type"),
                                                      ostrel::analyzer::formLimits({}));
    const ostrel::platform::multipart::FilePart* file = form ? form->file("workload") : nullptr;
    m.status = file ? ostrel::analyzer::analyzeUpload(r.ctx, *file).status : 400;
    m.peakKiB = maxRssKiB();
  }
  return m;
}

Measure runWholeBodyPeer() {
  auto r = uploadRequest(std::make_shared<UploadBody>());
  Measure m;
  m.baselineKiB = maxRssKiB();
  {
    auto read = r.readBody(MaxUploadBody);
    m.status = read.ok() && read.data.find("--" + kBoundary + "--") != std::string::npos ? 200 : 400;
    m.peakKiB = maxRssKiB();
  }
  return m;
}

double boundMultiple(const Measure& m) {
  return static_cast<double>(m.peakKiB - m.baselineKiB) * 1024.0 / static_cast<double>(MaxUploadMemory);
}

}  // namespace

int main() {
  Measure ours = inChild(runUpload);
  Measure peer = inChild(runWholeBodyPeer);
  std::printf("upload of %.0f MiB, in-memory bound %.0f MiB\n", MaxUploadBody / 1048576.0, MaxUploadMemory / 1048576.0);
  std::printf("%-30s %12s %15s %7s\n", "", "peak growth", "x memory bound", "status");
  std::printf("%-30s %8.1f MiB %14.2fx %7d\n", "form read and analysis", (ours.peakKiB - ours.baselineKiB) / 1024.0,
              boundMultiple(ours), ours.status);
  std::printf("%-30s %8.1f MiB %14.2fx %7d\n", "peer: whole body in memory", (peer.peakKiB - peer.baselineKiB) / 1024.0,
              boundMultiple(peer), peer.status);
  double ratio = static_cast<double>(ours.peakKiB - ours.baselineKiB) / static_cast<double>(std::max(1L, peer.peakKiB - peer.baselineKiB));
  std::printf("upload / peer peak ratio: %.2f\n", ratio);
  return ours.status == 200 && boundMultiple(ours) <= 1.5 ? 0 : 1;
}
