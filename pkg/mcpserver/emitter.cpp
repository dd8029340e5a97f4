/*
 * Implements the audit emitter. emit() stamps each record and queues it under mu_, and the single
 * sender thread started by New() takes records one at a time. For each one it builds the signed
 * ai-action envelope (and, with dual write, the older tool-invoked one), posts it to the ledger
 * and logs any failure. busy_ and cv_ let shutdown() wait until the queue is empty and the sender
 * holds no record. stop_ is cancelled only after that wait, cutting off any post still in flight.
 */
#include "pkg/mcpserver/emitter.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "ledger/ledger/escape.hpp"
#include "pkg/aicompliance/envelope.hpp"
#include "pkg/aicompliance/predicate.hpp"
#include "pkg/aicompliance/record.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/json/json.hpp"
#include "platform/strfmt/strfmt.hpp"
#include "platform/timefmt/timefmt.hpp"

namespace ostrel::mcpserver {
namespace {

// outcome_detail and error_summary are cut to this many bytes, so a 300-character error keeps its
// first 256.
constexpr std::size_t kMaxDetail = 256;
// The HTTP client reads at most this much of a reply body and truncates the rest instead of
// failing.
constexpr std::size_t kMaxReplyBytes = 4096;  // the reply is read and discarded

// Only these four tools trigger the unverified-principal warning in aiActionEnvelope.
bool isStateful(std::string_view tool) {
  return tool == "jorv_deploy" || tool == "jorv_destroy" || tool == "jorv_app_run" || tool == "jorv_org_create";
}

// jorv_org_create is stateful but not one of these three, so its action type is "tool_invocation".
std::string actionType(std::string_view tool) {
  return tool == "jorv_deploy" || tool == "jorv_app_run" || tool == "jorv_destroy" ? "deployment" : "tool_invocation";
}

// Matching is done on a prefix of the lower-cased name, so "GPT-5" matches "gpt". An unmatched
// name such as "llama-3" gives an empty string.
std::string providerForModel(std::string model) {
  std::transform(model.begin(), model.end(), model.begin(), [](unsigned char c) { return std::tolower(c); });
  auto starts = [&](std::string_view p) { return model.starts_with(p); };
  if (starts("claude")) return "anthropic";
  if (starts("gpt") || starts("o1") || starts("o3")) return "openai";
  if (starts("gemini")) return "google";
  return {};
}

// "sha256:" and the hex SHA-256 of "<tool>:<workload>:<Unix nanoseconds>".
std::string subjectDigest(const EmitRecord& rec) {
  // Uses nanoseconds since the epoch of the queueing time, so records 1ns apart get different
  // digests. At 1800000000 s, jorv_deploy and web hash "jorv_deploy:web:1800000000000000000".
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(rec.at.time_since_epoch()).count();
  return "sha256:" + platform::crypto::sha256Hex(rec.tool + ":" + rec.workload + ":" + std::to_string(ns));
}

// A principal with an empty id counts as unauthenticated, whatever its type.
bool unauthenticated(const Principal& p) { return p.id.empty() || p.type == "unauthenticated"; }

aicompliance::Predicate buildPredicate(const EmitRecord& rec, std::string_view nodeID) {
  aicompliance::Predicate p;
  p.action.type = actionType(rec.tool);
  p.action.method = rec.tool;
  p.action.started_at = platform::timefmt::formatRFC3339(rec.at);
  p.action.outcome = rec.error ? "error" : "success";
  if (rec.error) p.action.outcome_detail = rec.error->substr(0, kMaxDetail);

  const Actor& a = rec.actor;
  p.actor.type = "ai";
  // An empty agent still yields an id, ending in "unknown-mcp-client", while agent.name stays
  // empty.
  p.actor.agent.id = "urn:jorv:ostrel-mcp-client:" + (a.agent.empty() ? std::string("unknown-mcp-client") : a.agent);
  p.actor.agent.name = a.agent;
  p.actor.agent.version = a.agentVersion;
  // A model of only white space leaves actor.model unset, so the predicate has no model member.
  if (!platform::strfmt::trimSpace(a.model).empty()) {
    p.actor.model = aicompliance::PredicateModel{a.model, providerForModel(a.model), "", ""};
  }
  // The interface tool is the MCP tool the client named, falling back to the record's tool when
  // that is empty.
  p.actor.interface = aicompliance::PredicateInterface{"mcp", a.mcpTool.empty() ? rec.tool : a.mcpTool,
                                                       std::string(nodeID)};

  // on_behalf_of is always set here, which is why aiActionEnvelope can dereference it without a
  // check.
  aicompliance::OnBehalfOf& obo = p.on_behalf_of.emplace();
  if (unauthenticated(a.principal)) {
    obo.principal = {"unauthenticated", "unauthenticated-local", ""};
    // Unauthenticated calls get delegation "none"; authenticated calls get a role assignment
    // scoped to this one tool.
    obo.delegation = aicompliance::PredicateDelegation{"none", "", {}, ""};
  } else {
    obo.principal = {a.principal.type, a.principal.id, a.principal.display};
    obo.delegation = aicompliance::PredicateDelegation{"role_assignment", "ostrel-mcp-session", {rec.tool}, ""};
  }
  // An empty workload adds no reference.
  if (!rec.workload.empty()) p.references.push_back({"produced", "workload:" + rec.workload});
  p.trust_level = "mcp";
  return p;
}

// Any load failure, such as a missing file or an unsupported PEM type, falls back to a fresh key
// with a warning. The result fails only when generating that key fails.
platform::Result<aicompliance::Signer> newSigner(const platform::log::Logger& log, const std::string& path) {
  if (!path.empty()) {
    auto loaded = aicompliance::Signer::loadPEM(path);
    if (loaded) {
      log.printf("mcpserver: loaded Ed25519 signing key from {} (keyID={})", path, loaded->keyID());
      return std::move(*loaded);
    }
    log.printf("mcpserver: WARNING: could not load signing key {} ({}) — generating ephemeral key", path,
               loaded.error());
  } else {
    log.printf(
        "mcpserver: WARNING: JORV_OSTREL_TL_SIGNING_KEY not set — ephemeral Ed25519 key (set env var in BR-operated "
        "deployments)");
  }
  auto generated = aicompliance::Signer::generate();
  if (!generated) log.printf("mcpserver: generate ephemeral ed25519 key: {}", generated.error());
  return generated;
}

}  // namespace

EmitterSettings EmitterSettings::read(const platform::settings::Source& source) {
  EmitterSettings s;
  s.url = source.text("JORV_OSTREL_TL_URL");
  s.token = source.text("JORV_OSTREL_TL_TOKEN");
  s.signingKey = source.text("JORV_OSTREL_TL_SIGNING_KEY");
  std::string dual = source.text("JORV_OSTREL_TL_DUAL_WRITE");
  // The value is lower-cased but not trimmed, so "TRUE" enables dual write while " true" does not.
  std::transform(dual.begin(), dual.end(), dual.begin(), [](unsigned char c) { return std::tolower(c); });
  s.dualWrite = dual == "1" || dual == "yes" || dual == "true";
  char host[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and gethostname is given one byte less than its size, so the name always
  // ends in a NUL.
  if (gethostname(host, sizeof host - 1) == 0) s.hostname = host;
  return s;
}

platform::Result<std::unique_ptr<Emitter>> Emitter::New(platform::log::Logger logger,
                                                        const EmitterSettings& settings) {
  // The constructor is private, so New is the only way to build an emitter.
  std::unique_ptr<Emitter> e(new Emitter(std::move(logger)));
  // Without a URL the emitter stays disabled: no signer, no thread, and emit returns at once.
  if (settings.url.empty()) {
    e->logger_.printf("mcpserver: JORV_OSTREL_TL_URL not set; TL tool-invocation emission disabled");
    return e;
  }
  e->url_ = settings.url;
  e->token_ = settings.token;
  e->nodeID_ = settings.hostname.empty() ? "jorv-ostrel-unknown" : settings.hostname;
  auto signer = newSigner(e->logger_, settings.signingKey);
  // If the signer fails, the partly built emitter is destroyed. Its sender_ was never started, so
  // shutdown in the destructor returns early.
  if (!signer) return signer.error();
  e->signer_ = std::move(*signer);
  e->dualWrite_ = settings.dualWrite;
  e->timeout_ = settings.timeout;
  e->http_ = platform::httpclient::Client({.timeout = settings.timeout, .maxBody = kMaxReplyBytes, .truncateBody = true});
  e->enabled_ = true;
  // The thread holds a raw pointer to the emitter. The destructor's shutdown joins it before any
  // member is destroyed.
  e->sender_ = std::thread([raw = e.get()] { raw->run(); });
  e->logger_.printf("mcpserver: TL AI-action emission enabled (url={} scheme={} keyID={} dual_write={})",
                    ledger::redactURL(e->url_), aicompliance::kScheme, e->signer_->keyID(), e->dualWrite_);
  return e;
}

// With a zero drain, anything still queued is counted in a warning and cleared, then the sender is
// stopped and joined.
Emitter::~Emitter() { shutdown(std::chrono::milliseconds(0)); }

void Emitter::emit(std::string tool, std::string workload, Actor actor, std::optional<std::string> error) {
  // A disabled emitter drops records silently, without a log line.
  if (!enabled_) return;
  bool closed = false;
  {
    std::lock_guard lock(mu_);
    // The timestamp is taken while the lock is held. A full or closed queue falls through to the
    // warning below.
    if (!closed_ && queue_.size() < kQueueCapacity) {
      queue_.push_back({std::move(tool), std::move(workload), std::move(actor), std::move(error),
                        std::chrono::system_clock::now()});
      cv_.notify_all();
      return;
    }
    closed = closed_;
  }
  // The warning is logged after the lock is released, so logging does not hold up the sender or
  // other callers.
  if (closed) {
    logger_.printf("mcpserver: WARNING: TL emitter shut down — dropping attestation for {}", tool);
  } else {
    logger_.printf("mcpserver: WARNING: TL emit buffer full — dropping attestation for {}", tool);
  }
}

void Emitter::shutdown(std::chrono::milliseconds drain) {
  std::unique_lock lock(mu_);
  // Closing first stops new records from entering, and the notify wakes a sender idle on an empty
  // queue so it can see closed_ and exit.
  closed_ = true;
  cv_.notify_all();
  // With no thread, whether the emitter is disabled or an earlier call already joined it, there is
  // nothing to drain or join.
  if (!sender_.joinable()) return;
  // Waits for an empty queue and an idle sender. On timeout the count includes the record in hand
  // (busy_), and the queue is cleared so the sender exits after its current post.
  if (!cv_.wait_for(lock, drain, [this] { return queue_.empty() && !busy_; })) {
    logger_.printf("mcpserver: WARNING: {} queued attestation(s) not sent at shutdown", queue_.size() + (busy_ ? 1 : 0));
    queue_.clear();
  }
  lock.unlock();
  // Cancelling only after the wait cuts off a post still in flight without cutting short the
  // drain.
  stop_.cancel();
  // joinMu_ keeps two concurrent shutdown callers from both joining the thread.
  std::lock_guard joinLock(joinMu_);
  if (sender_.joinable()) sender_.join();
}

void Emitter::run() {
  for (;;) {
    EmitRecord rec;
    {
      std::unique_lock lock(mu_);
      // busy_ is reset and notified on every pass, so shutdown's wait sees the sender idle once
      // the previous record is finished.
      busy_ = false;
      cv_.notify_all();
      cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      // The queue can be empty here only after closing, so this is the exit. A closed queue that
      // still holds records keeps being drained.
      if (queue_.empty()) return;  // closed and drained
      rec = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    // Once stop_ is cancelled, any record still taken is discarded unsent.
    if (stop_.done()) continue;
    auto envelope = aiActionEnvelope(rec);
    // A failure to build the envelope is logged the same way as a failed post.
    platform::Error err = envelope ? send("/v1/attest", std::move(*envelope), "ai-action") : envelope.error();
    if (err) logger_.printf("mcpserver: WARNING: TL ai-action emit failed for {}: {} (fail-open)", rec.tool, err);
    if (dualWrite_) {
      auto legacy = toolInvokedEnvelope(rec);
      // The legacy post goes out even if the ai-action post failed. Its label is empty, so its
      // messages read "TL returned ...".
      err = legacy ? send("/v1/attestations", std::move(*legacy), "") : legacy.error();
      if (err) logger_.printf("mcpserver: WARNING: TL legacy emit failed for {}: {} (fail-open)", rec.tool, err);
    }
  }
}

platform::Result<std::string> Emitter::aiActionEnvelope(const EmitRecord& rec) const {
  aicompliance::Predicate predicate = buildPredicate(rec, nodeID_);
  // The warning is logged, but the record is still signed and sent.
  if (isStateful(rec.tool) && predicate.on_behalf_of->principal.type == "unauthenticated") {
    logger_.printf(
        "mcpserver: COMPLIANCE WARNING: state-changing tool {} emitted ai-action-v1 with an UNVERIFIED principal — TL "
        "PR#16 will REJECT this (no verified authority); surfaced, not dropped",
        platform::strfmt::quote(rec.tool));
  }
  auto digest = aicompliance::canonicalDigest(predicate);
  if (!digest) return digest.error();
  // The envelope combines the predicate's canonical digest, the record's subject digest, the
  // emitter's signer and a URN built from the node id.
  return aicompliance::buildEnvelope(predicate, *digest, subjectDigest(rec), *signer_, "urn:jorv:ostrel-mcp:" + nodeID_);
}

platform::Result<std::string> Emitter::toolInvokedEnvelope(const EmitRecord& rec) const {
  // Works on a copy, so the queued actor is unchanged. Only an empty principal id is replaced
  // here, unlike buildPredicate, which also treats the type "unauthenticated" that way.
  Actor actor = rec.actor;
  actor.type = "ai";
  if (actor.mcpTool.empty()) actor.mcpTool = rec.tool;
  if (actor.principal.id.empty()) actor.principal = {"unauthenticated", "unauthenticated-local", ""};

  platform::json::Value predicate = platform::json::Value::object();
  predicate["tool_name"] = rec.tool;
  if (!rec.workload.empty()) predicate["workload_name"] = rec.workload;
  predicate["actor"] = toJson(actor);
  predicate["node_id"] = nodeID_;
  predicate["invoked_at"] = platform::timefmt::formatRFC3339(rec.at);
  predicate["outcome"] = rec.error ? "error" : "success";
  // An empty error string still sets outcome to "error" but adds no error_summary.
  if (rec.error && !rec.error->empty()) predicate["error_summary"] = rec.error->substr(0, kMaxDetail);
  std::string predicateJSON;
  platform::json::appendTo(predicateJSON, predicate);

  const std::string subject = subjectDigest(rec);
  // The signed message is the subject digest, the predicate type and the predicate JSON,
  // concatenated with no separators.
  auto signature = signer_->sign(subject + std::string(kToolInvokedPredicateType) + predicateJSON);
  if (!signature) return signature.error();

  // The predicate goes in as the very bytes that were signed.
  std::string out = "{\"subject_digest\":";
  platform::json::appendString(out, subject);
  out += ",\"predicate_type\":";
  platform::json::appendString(out, kToolInvokedPredicateType);
  out += ",\"predicate\":" + predicateJSON + ",\"signature\":";
  platform::json::appendString(out, platform::crypto::base64Encode(*signature));
  out += ",\"public_key\":";
  platform::json::appendString(out, platform::crypto::base64Encode(signer_->publicKey()));
  out += ",\"key_id\":";
  platform::json::appendString(out, signer_->keyID());
  // trust_level is "high" here, while the ai-action predicate carries "mcp".
  out += ",\"trust_level\":\"high\"}";
  return out;
}

platform::Error Emitter::send(const std::string& path, std::string body, const char* what) const {
  // A non-empty label gets a trailing space, so messages read "TL ai-action returned 500" or,
  // without a label, "TL returned 500".
  const std::string space = *what ? std::string(what) + " " : std::string();
  // path is appended as is, so a URL ending in "/" gives "//v1/attest".
  platform::httpclient::Request req{.method = "POST", .url = url_ + path, .body = std::move(body)};
  req.headers.set("Content-Type", "application/json");
  if (!token_.empty()) req.headers.set("Authorization", "Bearer " + token_);
  // Each post is bounded by timeout_ and also ends when stop_ is cancelled.
  auto resp = http_.send(stop_.withTimeout(timeout_), req);
  if (!resp) {
    // The URL is redacted from the transport error text before the message is built.
    return platform::Error("POST " + space + "to TL: " + ledger::redactURLIn(resp.error().message(), req.url));
  }
  // Any status outside 200–299 is a failure.
  if (resp->status < 200 || resp->status > 299) {
    return platform::Error("TL " + space + "returned " + std::to_string(resp->status));
  }
  return {};
}

}  // namespace ostrel::mcpserver
