/*
 * Implements the test doubles: a log sink that appends every line to one string under a mutex, and
 * a ledger double whose recording server is primed for the two attestation paths and can build an
 * emitter aimed at it.
 */
#include "pkg/mcpserver/test_support.hpp"


namespace ostrel::mcpserver::testing {

void Lines::write(std::string_view line) {
  std::lock_guard lock(mu_);
  // Lines are appended as given, with no separator added, so has() searches one continuous text.
  text_.append(line);
}

std::string Lines::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

Ledger::Ledger() {
  server.replyJson("POST", "/v1/attest", 201, R"({"id":"a1"})");
  server.replyJson("POST", "/v1/attestations", 201, R"({"id":"l1"})");
}

std::unique_ptr<Emitter> Ledger::emitter(EmitterSettings settings) {
  // Empty settings fall back to the double's own URL and a fixed hostname, so a test sets only
  // what it checks.
  if (settings.url.empty()) settings.url = server.url();
  if (settings.hostname.empty()) settings.hostname = "node-a";
  return Emitter::New(platform::log::Logger("jorv-ostrel-mcp: ", lines), settings).value();
}

std::vector<platform::json::Value> Ledger::bodies(std::string_view path) const {
  std::vector<platform::json::Value> out;
  for (const auto& r : server.requestsTo(path)) out.push_back(platform::json::decodeBody(r.body).value());
  return out;
}

}  // namespace ostrel::mcpserver::testing
