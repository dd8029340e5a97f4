// Peak memory of a Dockerfile conversion as POST /convert/dockerfile runs it,
// for the costliest small Dockerfile a 2 MiB body can carry: "FROM a" and
// then an empty RUN on every line, about 419,000 instructions, each of which
// the reply annotates. The conversion and the reply encoded straight from the
// result, handed on in pieces as a streamed reply sends them (appendJson with
// a drain); against a peer that builds the reply as a JSON value and then
// encodes it as one string (toJson, then json::encode), which holds the whole
// reply twice over.
//
// Each measurement runs in a child process of its own so that its high-water
// mark (ru_maxrss) is its own. Printed: the peak growth over the baseline, as
// a multiple of the Dockerfile's size, the reply size, and the ratio of the
// two peaks.
//
//   bench_convert_memory             # prints the table; exits 1 when the
//                                    # conversion's peak passes 512 bytes per
//                                    # instruction
#include <cstdio>
#include <string>
#include <utility>

#include "bench/peak_memory.hpp"
#include "pkg/converter/converter.hpp"
#include "platform/json/json.hpp"

namespace {

using ostrel::bench::inChild;
using ostrel::bench::maxRssKiB;

// As many lines "RUN\n" as a 2 MiB request body carries: each takes five
// bytes of JSON ("RUN\\n").
constexpr std::size_t kRuns = ((2 << 20) - 64) / 5;

std::string dockerfile() {
  std::string text = "FROM a\n";
  text.reserve(text.size() + kRuns * 4);
  for (std::size_t i = 0; i < kRuns; ++i) text += "RUN\n";
  return text;
}

// The bound the conversion keeps: the lexer's token, the parser's
// instruction and the mapper's annotation of one line, with room to spare.
constexpr double kMaxBytesPerInstruction = 512;

struct Measure {
  long baselineKiB = 0;
  long peakKiB = 0;
  long dockerfileBytes = 0;
  long replyBytes = 0;
  bool ok = false;
};

// Converts the Dockerfile and encodes the reply with `reply`, which returns
// the reply's size (-1 on failure), measuring the peak while both are held.
template <class Reply>
Measure measure(Reply reply) {
  const std::string text = dockerfile();
  Measure m;
  m.dockerfileBytes = static_cast<long>(text.size());
  m.baselineKiB = maxRssKiB();
  {
    ostrel::converter::ConvertOutcome out = ostrel::converter::Convert(text);
    if (!out) return m;
    m.replyBytes = reply(out.value());
    m.ok = m.replyBytes >= 0;
    m.peakKiB = maxRssKiB();
  }
  return m;
}

Measure runStreamed() {
  return measure([](const ostrel::converter::ConversionResult& result) {
    std::string reply;
    long sent = 0;
    const bool whole = ostrel::converter::appendJson(reply, result, [&sent](std::string& piece) {
      sent += static_cast<long>(piece.size());
      piece.clear();
      return true;
    });
    return whole ? sent + static_cast<long>(reply.size()) : -1;
  });
}

Measure runTreePeer() {
  return measure([](const ostrel::converter::ConversionResult& result) {
    const std::string reply = ostrel::platform::json::encode(ostrel::converter::toJson(result));
    return static_cast<long>(reply.size()) - 1;  // without the final line break
  });
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

double growthOverDockerfile(const Measure& m) {
  return static_cast<double>(m.peakKiB - m.baselineKiB) * 1024.0 / static_cast<double>(m.dockerfileBytes);
}

double bytesPerInstruction(const Measure& m) {
  return static_cast<double>(m.peakKiB - m.baselineKiB) * 1024.0 / static_cast<double>(kRuns + 1);
}

}  // namespace

int main() {
  Measure ours = inChild(runStreamed);
  Measure peer = inChild(runTreePeer);
  if (!ours.ok || !peer.ok) {
    std::fprintf(stderr, "conversion failed\n");
    return 1;
  }
  std::printf("Dockerfile: %.1f MiB, %zu instructions; reply: %.1f MiB\n",
              static_cast<double>(ours.dockerfileBytes) / (1 << 20), kRuns + 1,
              static_cast<double>(ours.replyBytes) / (1 << 20));
  std::printf("%-34s %12s %18s %16s\n", "", "peak growth", "x Dockerfile size", "per instruction");
  for (const auto& [name, m] : {std::pair{"conversion, reply streamed", ours}, std::pair{"peer: reply as a value, then text", peer}}) {
    std::printf("%-34s %8.1f MiB %17.1fx %14.0f B\n", name, mib(m.peakKiB - m.baselineKiB), growthOverDockerfile(m),
                bytesPerInstruction(m));
  }
  std::printf("peer / streamed: %.1fx\n", growthOverDockerfile(peer) / growthOverDockerfile(ours));
  return bytesPerInstruction(ours) <= kMaxBytesPerInstruction ? 0 : 1;
}
