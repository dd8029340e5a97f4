// libFuzzer target: for any text the request decoder reads as a JSON object,
// rawMember must find every key, and the bytes it returns must decode to the
// value the decoder kept for that key (the last of repeated keys, however
// each is escaped). Manifests reach the product tool as those
// bytes, so a wrong span would deploy something other than what was sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/mcpserver/args.hpp"
#include "platform/json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto parsed = ostrel::platform::json::decodeBody(doc);
  if (!parsed || !parsed->is_object()) return 0;
  // Invalid UTF-8 is repaired in the decoded value but not in the raw bytes.
  if (ostrel::platform::json::encode(ostrel::platform::json::Value(std::string(doc))).find("\\ufffd") !=
      std::string::npos) {
    return 0;
  }
  for (const auto& [key, value] : parsed->items()) {
    const std::string_view path[] = {key};
    auto raw = ostrel::mcpserver::rawMember(doc, path);
    if (!raw) std::abort();
    auto again = ostrel::platform::json::decodeBody(*raw);
    if (!again || *again != value) std::abort();
  }
  return 0;
}
