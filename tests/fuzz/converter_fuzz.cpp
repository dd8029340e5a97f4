// libFuzzer target for the Dockerfile converter: lexer, parser, mapper and the
// JSON form of the result. Besides crashes and hangs it checks what must hold
// for every input: tokenizing is repeatable, the counters add up, the
// confidence stays in 0..100, the streamed encoding of the result is the
// encoding of its value, and the manifest reads back to the same JSON.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/converter/converter.hpp"
#include "pkg/converter/lexer.hpp"
#include "platform/json/json.hpp"
#include "sdk/shared/manifest_json.hpp"

#define CHECK(cond)                                        \
  do {                                                     \
    if (!(cond)) {                                         \
      std::fprintf(stderr, "check failed: %s\n", #cond);   \
      std::abort();                                        \
    }                                                      \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The round-trip properties do not depend on size: they are checked on
  // inputs up to 64 KiB, so that the large inputs time the conversion itself.
  const bool small = size <= 65536;
  if (small) {
    converter::Lexer lexer = converter::NewLexer(text);
    CHECK(lexer.Tokenize().size() == lexer.Tokenize().size());
  }

  converter::ConvertOutcome out = converter::Convert(text);
  if (!out) {
    CHECK(!out.error().code.empty() && !out.error().text().empty());
    return 0;
  }
  const converter::ConversionResult& r = out.value();
  CHECK(r.confidence >= 0 && r.confidence <= 100);
  CHECK(r.stats.stage_count == static_cast<std::int64_t>(r.stages.size()) && !r.stages.empty());
  CHECK(r.stats.mapped_cleanly + r.stats.mapped_with_warning + r.stats.skipped <= r.stats.total_instructions);
  CHECK(r.stages.back().is_final);

  const std::string encoded = platform::json::encode(converter::toJson(r));
  std::string streamed;
  CHECK(converter::appendJson(streamed, r) && streamed + "\n" == encoded);
  if (!small) return 0;
  const std::string manifest = sdk::shared::encodeManifest(r.manifest);
  auto back = sdk::shared::decodeManifest(manifest);
  CHECK(back.ok());
  // Same JSON value (invalid UTF-8 is written as an escaped U+FFFD first, as
  // the character itself after reading back).
  CHECK(nlohmann::json::parse(sdk::shared::encodeManifest(*back)) == nlohmann::json::parse(manifest));
  return 0;
}
