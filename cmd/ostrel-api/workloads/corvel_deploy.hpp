// The Corvel prepare gate of the deploy roads, and the small routines they
// share with it.
//
// When the gate is on, a deploy first asks Corvel (POST <endpoint>/api/v1/prepare)
// to build, sign and publish the workload, and deploys the signed manifest
// digest Corvel answers with instead of the requested image. The gate fails
// closed: no signed digest, no deploy. Settings are read from the source at
// every use, so switching the gate takes effect on the next deploy (all trimmed):
//   CORVEL_ENDPOINT           base URL, trailing "/" removed
//   CORVEL_API_TOKEN          bearer token
//   CORVEL_TRACK              track sent with a prepare (left out when empty)
//   CORVEL_PUBLISH_REGISTRY   registry to publish to (left out when empty)
//   CORVEL_PUBLISH_NAMESPACE  namespace in that registry (left out when empty)
//   JORVOSTREL_CORVEL_DEPLOY  the switch: "on" in any case
//   JORVOSTREL_DEPLOY_NODES   comma-separated node names
// The container deploy and the express deploy both use this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/types/codec.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"
#include "platform/http/handler.hpp"
#include "platform/httpclient/httpclient.hpp"
#include "platform/json/json.hpp"
#include "platform/settings/settings.hpp"

namespace ostrel::app::workloads {

// The Corvel settings as they stand now.
struct CorvelSettings {
  std::string endpoint;  // trailing "/" removed
  std::string token;
  std::string track;
  std::string publishRegistry;
  std::string publishNamespace;
  bool switchOn = false;
  std::vector<std::string> deployNodes;

  static CorvelSettings read(const platform::settings::Source& source);
  // The gate is on: the switch is on and both endpoint and token are set.
  bool deployEnabled() const { return switchOn && !endpoint.empty() && !token.empty(); }
};
bool corvelDeployEnabled(const platform::settings::Source& source);
// JORVOSTREL_DEPLOY_NODES split at ",", each trimmed, empty entries dropped.
std::vector<std::string> deployTargetNodes(const platform::settings::Source& source);

// The repository reference of a deploy request (`repo`), and of a prepare
// (`repoRef`: url always written, the others when set).
struct DeployRepoRef {
  std::string url;
  std::string provider;
  std::string branch;
  std::string commit;
  std::string tag;

  template <class V>
  void visit(V& v) {
    v("url", url);
    v("provider", provider, ledger::types::kOmitEmpty);
    v("branch", branch, ledger::types::kOmitEmpty);
    v("commit", commit, ledger::types::kOmitEmpty);
    v("tag", tag, ledger::types::kOmitEmpty);
  }
};
// What a prepare names: the five members trimmed when the trimmed url is
// non-empty, otherwise all empty.
DeployRepoRef repoRefFromDeploy(const std::optional<DeployRepoRef>& repo);

// The requester label of a request: the trimmed X-Jorv-Principal-Subject
// when it is non-empty and the request came through a trusted proxy (the
// immediate peer, as received, is on JORV_TRUSTED_PROXIES); otherwise
// "ostrel-api:" and the host part of the remote address (the whole address
// when it has no port), or "ostrel-api" without a remote address.
std::string clientActor(const platform::http::Request& r);

// The minimal manifest of an express deploy:
// {"format_version":"2.0","id":<id>,"source_image":<base>,"version":"0.0.0"}.
std::string expressManifest(std::string_view workloadId, std::string_view baseImage);

// The runtime tool's deploy arguments for a signed digest: the first
// argument (the subcommand) first; "--manifest" and its value dropped;
// "--name", "--port" and "--env-file" kept with their values; other "--"
// options kept; other arguments (the image reference) dropped; the digest last.
std::vector<std::string> rewriteDeployArgsForSignedDigest(const std::vector<std::string>& args, const std::string& digest);

struct CorvelPrepareRequest {
  std::string workloadId{};
  std::string manifest{};  // compact JSON; "" writes null
  DeployRepoRef repoRef{};
  std::string publishRegistry{};
  std::string publishNamespace{};
  std::string track{};
  std::string requestedBy{};
  std::vector<std::string> deployNodes{};
};
// The request body: workloadId, manifest, repoRef (url always, the others
// when set), publish (registry, namespace when set), track, requestedBy,
// deployNodes (each left out when empty), in that order.
std::string encodePrepareRequest(const CorvelPrepareRequest& req);

struct CorvelSignature {
  std::string format;
  std::string keyRef;
  std::string bundleRef;

  template <class V>
  void visit(V& v) {
    v("format", format);
    v("keyRef", keyRef);
    v("bundleRef", bundleRef);
  }
};
struct CorvelPrepareResult {
  std::string prepareId;
  std::string workloadId;
  std::string status;
  std::string manifestRef;
  std::string manifestDigest;
  std::optional<CorvelSignature> signature;
  std::string attestationDigest;
  std::string error;

  template <class V>
  void visit(V& v) {
    v("prepareId", prepareId);
    v("workloadId", workloadId);
    v("status", status);
    v("manifestRef", manifestRef);
    v("manifestDigest", manifestDigest);
    v("signature", signature);
    v("attestationDigest", attestationDigest);
    v("error", error);
  }
};

inline const platform::Error errCorvelUnsigned("corvel prepare did not return a signed manifest digest");

// The prepare client of the deploy roads (its own HTTP client, 300 s, 1 MiB
// replies). Safe for concurrent use.
class Corvel {
 public:
  static constexpr std::size_t kPrepareReplyLimit = 1u << 20;
  static constexpr std::chrono::seconds kPrepareTimeout{300};

  explicit Corvel(std::shared_ptr<const platform::settings::Source> settings);

  // One prepare under `ctx` narrowed to 300 s; reads at most 1 MiB of the reply.
  platform::Result<CorvelPrepareResult> callCorvelPrepare(const platform::Context& ctx,
                                                          const CorvelPrepareRequest& req) const;
  // The signed manifest digest (untrimmed) for a deploy, or why there is none
  // ("corvel prepare failed (deploy refused, fail-closed): <cause>",
  // errCorvelUnsigned, "corvel prepare did not succeed (deploy refused,
  // fail-closed): <error or status>"). `manifest` is compact JSON or "".
  platform::Result<std::string> prepareViaCorvel(const platform::Context& ctx, std::string_view workloadId,
                                                 std::string manifest, std::string requester,
                                                 const DeployRepoRef& repoRef) const;
  // prepareViaCorvel for a deploy that runs the digest as an image. With
  // `toolArgument` the digest becomes the runtime tool's last argument, where
  // a leading "-" would read as an option: such a digest is refused
  // ("signed digest is not an image reference: <digest quoted>").
  platform::Result<std::string> signedImage(const platform::Context& ctx, std::string_view workloadId,
                                            std::string manifest, std::string requester,
                                            const DeployRepoRef& repoRef, bool toolArgument) const;

  const platform::settings::Source& settings() const { return *settings_; }

 private:
  std::shared_ptr<const platform::settings::Source> settings_;
  platform::httpclient::Client prepareClient_;
};

}  // namespace ostrel::app::workloads
