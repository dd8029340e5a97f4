// The AI-action attestation emitter: builds, validates and signs one
// ai-action-v1 envelope per AI action and posts it to the attestation
// endpoint ("<url>/v1/attest").
//
// Fail-open: Emit never stops the caller's action. Every failure is logged
// once through the emitter's logger and reported in EmitResult::Err. One
// emitter is built per process at start-up; it is immutable afterwards and
// safe to use from any number of request threads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "pkg/aicompliance/predicate.hpp"
#include "pkg/aicompliance/record.hpp"
#include "pkg/aicompliance/signer.hpp"
#include "platform/context/context.hpp"
#include "platform/httpclient/httpclient.hpp"
#include "platform/log/log.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::aicompliance {

// The emitter's settings, read once at start-up.
struct EmitterSettings {
  std::string disable;     // JORV_AI_COMPLIANCE_DISABLE: "1", "on", "yes", "true" (trimmed, any case) disable
  std::string url;         // JORV_OSTREL_TL_URL: blanks and trailing '/' removed; empty disables
  std::string token;       // JORV_OSTREL_TL_TOKEN: bearer token, used unchanged
  std::string signingKey;  // JORV_OSTREL_TL_SIGNING_KEY: PEM path; empty or unusable: ephemeral key
  std::string hostname;    // the node id; empty: "jorv-ostrel-unknown"
  std::chrono::milliseconds timeout{10000};  // per exchange

  // The variables above from `source`, and this machine's host name.
  static EmitterSettings read(const platform::settings::Source& source);
};

class Emitter {
 public:
  // Logs what it chose (disabled, key loaded, ephemeral key, enabled).
  // Fails only when no ephemeral key can be generated (logged as
  // "aicompliance: generate ephemeral ed25519 key: <cause>").
  static platform::Result<std::shared_ptr<const Emitter>> New(platform::log::Logger logger,
                                                              const EmitterSettings& settings);

  // Runs on the caller's thread; returns when the ledger answered, failed or
  // timed out (at most the time-out, and never later than ctx's deadline).
  EmitResult Emit(const platform::Context& ctx, const Record& rec) const;

  bool Enabled() const { return enabled_; }

  struct PublicKey {
    std::string base64;  // standard Base64 of the 32-byte key; empty without a signer
    std::string keyID;
  };
  PublicKey SignerPublicKey() const;

 private:
  explicit Emitter(platform::log::Logger logger) : logger_(std::move(logger)) {}
  EmitResult post(const platform::Context& ctx, const Record& rec, EmitResult result, std::string envelope) const;

  platform::log::Logger logger_;
  bool enabled_ = false;
  std::string url_;
  std::string token_;
  std::optional<Signer> signer_;
  std::string nodeID_;
  std::chrono::milliseconds timeout_{10000};
  platform::httpclient::Client http_;
};

}  // namespace ostrel::aicompliance
