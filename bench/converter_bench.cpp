// Throughput of Convert (lexer, parser and mapper) on three shapes of
// Dockerfile: a typical 40-line one, 2 MiB of continuation lines, and 200
// build stages (bytes of input per second).
//
//   converter_bench                  runs the benchmarks (Google Benchmark flags apply)
//   converter_bench --dump=DIR       writes the inputs as DIR/<shape>.Dockerfile and exits,
//                                    so a peer can be timed on the very same bytes
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_main.hpp"
#include "pkg/converter/converter.hpp"

namespace {

// This is a raw string, so its backslash continuations reach Convert as written. It exercises a
// parser directive comment, an ARG used in FROM, named stages, continued LABEL, ENV, RUN and
// HEALTHCHECK lines, flags such as --mount, --from and --chown, and exec-form ENTRYPOINT and CMD.
constexpr std::string_view kTypical = R"(# syntax=docker/dockerfile:1
ARG NODE_VERSION=20
FROM node:${NODE_VERSION}-alpine AS deps
WORKDIR /app
COPY package.json package-lock.json ./
RUN --mount=type=cache,target=/root/.npm npm ci --omit=dev

FROM node:${NODE_VERSION}-alpine AS build
WORKDIR /app
COPY --from=deps /app/node_modules ./node_modules
COPY . .
RUN npm run build && npm prune --production

FROM node:${NODE_VERSION}-alpine
LABEL org.opencontainers.image.title="web" \
      org.opencontainers.image.vendor="example"
MAINTAINER Platform Team <platform@example.com>
ENV NODE_ENV=production \
    PORT=8080 \
    LOG_LEVEL=info
RUN apk add --no-cache tini curl \
    && addgroup -S app \
    && adduser -S app -G app
WORKDIR /app
COPY --from=build --chown=app:app /app/dist ./dist
COPY --from=build --chown=app:app /app/node_modules ./node_modules
COPY --chown=app:app package.json ./
ADD https://example.com/certs/ca.pem /etc/ssl/certs/ca.pem
VOLUME /app/data
EXPOSE 8080/tcp 9090
USER app:app
HEALTHCHECK --interval=10s --timeout=3s --retries=5 \
  CMD curl -fsS http://localhost:8080/health || exit 1
STOPSIGNAL SIGTERM
ENTRYPOINT ["/sbin/tini", "--"]
CMD ["node", "dist/server.js"]
# the end
)";

// This is one RUN instruction whose body is a chain of continuation lines, each about 66 bytes, so
// roughly 32,000 lines.
std::string continuations() {
  std::string out = "FROM debian:bookworm-slim\nRUN apt-get update \\\n";
  // The size is checked before each append. The text therefore passes 2 MiB − 64 by at most one
  // line plus the closing tail.
  for (int i = 0; out.size() < 2 * 1024 * 1024 - 64; ++i) {
    out += "    && apt-get install -y --no-install-recommends package-" + std::to_string(i) + " \\\n";
  }
  out += "    && rm -rf /var/lib/apt/lists/*\nCMD [\"bash\"]\n";
  return out;
}

// This builds 200 stages, build-0 to build-199, and a final stage, so 201 FROM lines in all. The
// final stage copies only from build-199.
std::string stages() {
  std::string out;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    out += "FROM golang:1.22 AS build-" + n + "\nWORKDIR /src/" + n + "\nCOPY . .\nRUN go build -o /out/app-" + n +
           " ./cmd/app-" + n + "\n\n";
  }
  out += "FROM gcr.io/distroless/static:nonroot\nCOPY --from=build-199 /out/app-199 /app\nENTRYPOINT [\"/app\"]\n";
  return out;
}

struct Shape {
  const char* name;
  std::string text;
};

// The function-local static is built once, on the first call. Both dump and the benchmark
// registration read it. The registered pointers point into this vector, so it must stay unchanged
// while the benchmarks run.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"typical", std::string(kTypical)},
      {"continuations-2MiB", continuations()},
      {"stages-200", stages()},
  };
  return all;
}

void BM_Convert(benchmark::State& state, const Shape* shape) {
  for (auto _ : state) {
    auto out = ostrel::converter::Convert(shape->text);
    if (!out) state.SkipWithError(out.error().text().c_str());
    benchmark::DoNotOptimize(out);
  }
  // Bytes per second is the input size times the iterations. For "typical", that is the raw
  // string's length per run.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(shape->text.size()));
}

int dump(std::string_view dir) {
  for (const Shape& s : shapes()) {
    const std::string path = std::string(dir) + "/" + s.name + ".Dockerfile";
    std::ofstream out(path, std::ios::binary);
    out << s.text;
    if (!out) {
      std::fprintf(stderr, "converter_bench: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // takeFlag strips --dump=DIR from argc and argv before runBenchmarks passes them to the library.
  // Otherwise ReportUnrecognizedArguments would reject the flag.
  if (auto dir = ostrel::bench::takeFlag(argc, argv, "dump")) return dump(*dir);
  for (const Shape& s : shapes()) {
    // This gives names such as "Convert/stages-200", which --benchmark_filter can match. Each
    // shape is passed by pointer, so no text is copied per run.
    benchmark::RegisterBenchmark((std::string("Convert/") + s.name).c_str(), BM_Convert, &s);
  }
  return ostrel::bench::runBenchmarks(argc, argv);
}
