/*
 * Stands in for the controller's HTTP API. It serves container and VM create, read, action and
 * delete routes, plus a streamed log. Every route first checks the X-Jorv-Principal header, either
 * against one static token or as an ES256 compact JWS whose exact header bytes, claim order,
 * 60-second lifetime and signature must hold. The tenant that check yields scopes the object
 * store, keyed by tenant and "kind/name". mu_ guards the store with the token settings, the
 * operation counter, the log script and the refusal and tenant logs that tests read back.
 */
#include "tests/doubles/controller/controller_double.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/crypto/crypto.hpp"
#include "platform/json/json.hpp"

namespace ostrel::tests::doubles {
namespace {

namespace http = platform::http;

// Parses SubjectPublicKeyInfo PEM from a memory BIO; a bad PEM gives a null key.
std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> readPublicKey(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return {PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free};
}

bool verifyES256(const std::string& publicPem, const std::string& input, const std::string& raw) {
  // A JWS ES256 signature is raw r then s, 32 bytes each, while OpenSSL verifies DER. So the pair
  // is rebuilt as an ECDSA_SIG and DER-encoded below.
  if (raw.size() != 64) return false;
  auto key = readPublicKey(publicPem);
  if (!key) return false;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  // set0 hands ownership of both BIGNUMs to sig.
  ECDSA_SIG_set0(sig.get(), BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The signed input is SHA-256 hashed as part of verification.
  const bool ok = EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(len),
                                   reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

// Whether the claim keys come in the token's order with the required ones present.
bool claimOrderHolds(const platform::json::Value& claims) {
  // The cursor only moves forward through kAll, so each key must come later than the one before.
  // For keys sub, role, tenant the cursor passes tenant on reaching role, finds no later tenant
  // and fails. An unknown key fails the same way.
  static const std::vector<std::string> kAll = {"sub", "tenant", "role", "assurance", "amr", "aud", "iss", "iat", "exp", "jti"};
  std::size_t next = 0;
  std::vector<std::string> seen;
  for (const auto& [key, value] : claims.items()) {
    while (next < kAll.size() && kAll[next] != key) ++next;
    if (next == kAll.size()) return false;
    seen.push_back(key);
    ++next;
  }
  // amr, iss, iat and jti may be left out here; iat is still needed later for the lifetime check.
  for (const char* required : {"sub", "tenant", "role", "assurance", "aud", "exp"}) {
    if (std::find(seen.begin(), seen.end(), required) == seen.end()) return false;
  }
  return true;
}

// The <id> of /controller/v1/<kind>s/<id>[/<leaf>].
std::string idOf(std::string_view path) {
  // Skips the kind segment after the prefix. "/controller/v1/containers/web/logs" gives "web", and
  // with no later slash, as in "/controller/v1/vms/db", the rest "db" is taken.
  const std::size_t start = path.find('/', std::string_view("/controller/v1/").size()) + 1;
  return std::string(path.substr(start, path.find('/', start) - start));
}

}  // namespace

ControllerDouble::ControllerDouble() {
  // Stores the container with putContainer's default status and answers op-1 without the counter.
  // Unlike VM creation, an existing name is replaced, not refused.
  server_.handle("POST", "/controller/v1/containers", [this](http::ResponseWriter& w, http::Request& r) {
    std::string tenant, name;
    if (!acceptCreate(w, r, tenant, name)) return;
    putContainer(tenant, name);
    w.header().set("Content-Type", "application/json");
    w.writeHeader(201);
    w.write(R"({"opId":"op-1"})");
  });
  server_.handle("GET", "/controller/v1/containers/{id}/status",
                 [this](http::ResponseWriter& w, http::Request& r) { serveObject(w, r, "container"); });
  server_.handle("GET", "/controller/v1/vms/{id}/live",
                 [this](http::ResponseWriter& w, http::Request& r) { serveObject(w, r, "vm"); });
  // The four POST leaves share one handler, which only checks that the container exists and hands
  // back a fresh operation id.
  for (const char* leaf : {"/actions", "/freeze", "/thaw", "/exec"}) {
    server_.handle("POST", std::string("/controller/v1/containers/{id}") + leaf,
                   [this](http::ResponseWriter& w, http::Request& r) { serveOperation(w, r, "container", false); });
  }
  server_.handle("GET", "/controller/v1/containers/{id}/console",
                 [this](http::ResponseWriter& w, http::Request& r) { serveOperation(w, r, "container", false); });
  // forget=true removes the object once found, so a second DELETE gets 404.
  server_.handle("DELETE", "/controller/v1/containers/{id}",
                 [this](http::ResponseWriter& w, http::Request& r) { serveOperation(w, r, "container", true); });
  server_.handle("GET", "/controller/v1/containers/{id}/logs",
                 [this](http::ResponseWriter& w, http::Request& r) { serveLog(w, r); });
  server_.handle("POST", "/controller/v1/vms", [this](http::ResponseWriter& w, http::Request& r) { serveCreateVM(w, r); });
  server_.handle("POST", "/controller/v1/vms/{id}/actions",
                 [this](http::ResponseWriter& w, http::Request& r) { serveOperation(w, r, "vm", false); });
  server_.handle("DELETE", "/controller/v1/vms/{id}",
                 [this](http::ResponseWriter& w, http::Request& r) { serveOperation(w, r, "vm", true); });
}

void ControllerDouble::setLog(LogScript script) {
  std::lock_guard lock(mu_);
  // Takes effect for log requests that start later; each request copies it once.
  log_ = script;
}

bool ControllerDouble::hasContainer(const std::string& tenant, const std::string& name) const {
  std::lock_guard lock(mu_);
  return objects_.contains({tenant, "container/" + name});
}

bool ControllerDouble::hasVM(const std::string& tenant, const std::string& name) const {
  std::lock_guard lock(mu_);
  return objects_.contains({tenant, "vm/" + name});
}

void ControllerDouble::writeOp(http::ResponseWriter& w, int status) {
  std::string body;
  {
    std::lock_guard lock(mu_);
    // ops_ counts from 1 across containers and VMs, so the first operation answered here reads
    // op-1, the next op-2.
    body = R"({"opId":"op-)" + std::to_string(++ops_) + R"("})";
  }
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  w.write(body);
}

bool ControllerDouble::findStored(http::ResponseWriter& w, http::Request& r, const char* kind, std::string& tenant,
                                  std::string& id) {
  // A refused principal gets 401 with no body. Another tenant's object is simply not found, giving
  // 404.
  auto [ok, who] = checkPrincipal(std::string(r.headers.get("X-Jorv-Principal")));
  if (!ok) {
    w.writeHeader(401);
    return false;
  }
  tenant = who;
  id = idOf(r.path);
  std::lock_guard lock(mu_);
  if (objects_.contains({tenant, std::string(kind) + "/" + id})) return true;
  w.writeHeader(404);
  w.write(R"({"error":"not found"})");
  return false;
}

void ControllerDouble::serveOperation(http::ResponseWriter& w, http::Request& r, const char* kind, bool forget) {
  std::string tenant, id;
  if (!findStored(w, r, kind, tenant, id)) return;
  if (forget) {
    std::lock_guard lock(mu_);
    objects_.erase({tenant, std::string(kind) + "/" + id});
  }
  writeOp(w, 200);
}

void ControllerDouble::serveLog(http::ResponseWriter& w, http::Request& r) {
  std::string tenant, id;
  if (!findStored(w, r, "container", tenant, id)) return;
  LogScript script;
  {
    std::lock_guard lock(mu_);
    script = log_;
  }
  // One chunk of script.piece bytes of 'l' with a line feed at indexes 63, 127 and so on, giving
  // 63-character lines. Each write sends a prefix of this chunk, so the pattern restarts with
  // every chunk.
  std::string piece(script.piece, 'l');
  for (std::size_t at = 63; at < piece.size(); at += 64) piece[at] = '\n';
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(200);
  for (std::size_t sent = 0; sent < script.bytes;) {
    // With bytes 150 and piece 64, the writes are 64, 64 and 22 bytes.
    const std::size_t n = std::min(script.piece, script.bytes - sent);
    // dropAfter 0 disables the cut. With dropAfter 100 and piece 64, the second chunk would reach
    // 128, so the handler aborts after 64 bytes sent.
    if (script.dropAfter > 0 && sent + n > script.dropAfter) throw http::AbortHandler{};
    // A failed write means the client has gone, so streaming stops without error.
    if (!w.write(std::string_view(piece).substr(0, n))) return;
    w.flush();
    sent += n;
    // The pause also follows the last chunk.
    if (script.pause.count() > 0) std::this_thread::sleep_for(script.pause);
  }
}

bool ControllerDouble::acceptCreate(http::ResponseWriter& w, http::Request& r, std::string& tenant, std::string& name) {
  auto [ok, who] = checkPrincipal(std::string(r.headers.get("X-Jorv-Principal")));
  if (!ok) {
    w.writeHeader(401);
    return false;
  }
  tenant = std::move(who);
  // Reads at most 1 MiB. A body that does not decode, is not an object or lacks an object metadata
  // leaves name empty.
  auto body = platform::json::decodeBody(r.readBody(1 << 20).data);
  if (body && body->is_object() && body->contains("metadata") && (*body)["metadata"].is_object()) {
    name = (*body)["metadata"].value("name", "");
  }
  // A missing name gets a bare 400.
  if (name.empty()) w.writeHeader(400);
  return !name.empty();
}

void ControllerDouble::serveCreateVM(http::ResponseWriter& w, http::Request& r) {
  std::string tenant, name;
  if (!acceptCreate(w, r, tenant, name)) return;
  {
    std::lock_guard lock(mu_);
    // Check and insert happen under one lock, so two creates of the same VM cannot both succeed.
    // The loser gets 409.
    if (objects_.contains({tenant, "vm/" + name})) {
      w.header().set("Content-Type", "application/json");
      w.writeHeader(409);
      w.write(R"({"error":"exists"})");
      return;
    }
    objects_[{tenant, "vm/" + name}] = R"({"phase":"Pending"})";
  }
  writeOp(w, 201);
}

void ControllerDouble::acceptStaticToken(std::string token) {
  std::lock_guard lock(mu_);
  // Used only while no signing key has been accepted.
  staticToken_ = std::move(token);
}

// Derives the public PEM from the private key file; a non-empty public PEM switches checkPrincipal
// to JWS mode. If the file holds no readable key, nothing is written and static-token mode stays.
void ControllerDouble::acceptSigningKey(const std::string& pemPath, std::string kid) {
  std::ifstream in(pemPath);
  std::stringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  if (key) PEM_write_bio_PUBKEY(out.get(), key.get());
  char* data = nullptr;
  const long len = BIO_get_mem_data(out.get(), &data);
  std::lock_guard lock(mu_);
  publicKeyPem_.assign(data, static_cast<std::size_t>(len));
  kid_ = std::move(kid);
}

void ControllerDouble::putContainer(const std::string& tenant, const std::string& name, std::string statusJson) {
  std::lock_guard lock(mu_);
  objects_[{tenant, "container/" + name}] = std::move(statusJson);
}

void ControllerDouble::forgetContainer(const std::string& tenant, const std::string& name) {
  std::lock_guard lock(mu_);
  objects_.erase({tenant, "container/" + name});
}

void ControllerDouble::putVM(const std::string& tenant, const std::string& name, std::string liveJson) {
  std::lock_guard lock(mu_);
  objects_[{tenant, "vm/" + name}] = std::move(liveJson);
}

// One reason text per refused check, in order, including the decoded header or payload where they
// failed.
std::vector<std::string> ControllerDouble::refusals() const {
  std::lock_guard lock(mu_);
  return refusals_;
}

// Each accepted tenant in order; static-token mode records an empty tenant.
std::vector<std::string> ControllerDouble::tenants() const {
  std::lock_guard lock(mu_);
  return tenants_;
}

// Holds mu_ for the whole check, so callers must not hold it. Each call appends to exactly one of
// refusals_ or tenants_.
std::pair<bool, std::string> ControllerDouble::checkPrincipal(const std::string& token) {
  std::unique_lock lock(mu_);
  auto refuse = [&](std::string why) {
    refusals_.push_back(why);
    return std::pair{false, std::move(why)};
  };
  auto accept = [&](std::string tenant) {
    tenants_.push_back(tenant);
    return std::pair{true, std::move(tenant)};
  };
  if (publicKeyPem_.empty()) return token == staticToken_ ? accept("") : refuse("wrong static token");

  // dot1 is the first dot and dot2 the last, so a token needs at least two dots.
  const std::size_t dot1 = token.find('.'), dot2 = token.rfind('.');
  if (dot1 == std::string::npos || dot1 == dot2) return refuse("not a compact JWS");
  auto header = platform::crypto::base64RawUrlDecode(std::string_view(token).substr(0, dot1));
  auto payload = platform::crypto::base64RawUrlDecode(std::string_view(token).substr(dot1 + 1, dot2 - dot1 - 1));
  auto sig = platform::crypto::base64RawUrlDecode(std::string_view(token).substr(dot2 + 1));
  if (!header || !payload || !sig) return refuse("bad base64url");
  // Compared as exact bytes, so equal JSON with other member order or spacing is refused.
  if (*header != R"({"alg":"ES256","kid":")" + kid_ + R"(","typ":"JWT"})") return refuse("header bytes: " + *header);
  auto claims = platform::json::decodeBody(*payload);
  if (!claims || !claims->is_object() || !claimOrderHolds(*claims)) return refuse("claims: " + *payload);
  // The lifetime must be exactly 60: iat 1000 needs exp 1060.
  if (!(*claims)["iat"].is_number_integer() || !(*claims)["exp"].is_number_integer() ||
      (*claims)["exp"].get<long long>() - (*claims)["iat"].get<long long>() != 60) {
    return refuse("lifetime: " + *payload);
  }
  // The signature covers the token text before the last dot, that is header.payload as sent.
  if (!verifyES256(publicKeyPem_, token.substr(0, dot2), *sig)) return refuse("signature");
  // claimOrderHolds has already required tenant to be present.
  return accept((*claims)["tenant"].get<std::string>());
}

// Returns the stored JSON as it stands, with 200, for the caller's own tenant only.
void ControllerDouble::serveObject(http::ResponseWriter& w, http::Request& r, const char* kind) {
  auto [ok, tenant] = checkPrincipal(std::string(r.headers.get("X-Jorv-Principal")));
  if (!ok) {
    w.writeHeader(401);
    return;
  }
  const std::string id = idOf(r.path);
  std::string body;
  {
    std::lock_guard lock(mu_);
    auto it = objects_.find({tenant, std::string(kind) + "/" + id});
    if (it == objects_.end()) {
      w.writeHeader(404);
      w.write(R"({"error":"not found"})");
      return;
    }
    body = it->second;
  }
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  w.write(body);
}

}  // namespace ostrel::tests::doubles
