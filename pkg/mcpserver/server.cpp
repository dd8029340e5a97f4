/*
 * Answers one MCP JSON-RPC message. handle checks the envelope, acts on notifications (only
 * cancellation does anything), then dispatches on the method to builders that return an Outcome, a
 * result Value or a Failure that becomes a JSON-RPC error. tools/call registers the call in the
 * session under the request id's JSON text before the handler runs and releases it afterwards, so
 * notifications/cancelled can find it by the same key. An unsupported protocol version in
 * initialize falls back to kLatestProtocolVersion instead of failing.
 */
#include "pkg/mcpserver/server.hpp"

#include <variant>

#include "pkg/mcpserver/catalog.hpp"
#include "platform/strfmt/strfmt.hpp"

namespace ostrel::mcpserver {
namespace {

using platform::json::Value;

// Holds a JSON-RPC error code and message; handle turns it into an error reply with the request
// id.
struct Failure {
  int code;
  std::string message;
};
using Outcome = std::variant<Value, Failure>;

constexpr std::string_view kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// The member `key` of `obj` when present and not null.
const Value* present(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  // A null member counts as absent, so "params": null behaves like missing params.
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// The text of member `key`; "" when absent or not text.
std::string_view textView(const Value& obj, std::string_view key) {
  const Value* v = present(obj, key);
  // The view points into obj and is valid only while obj lives; textMember copies it.
  return v != nullptr && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
}

std::string textMember(const Value& obj, std::string_view key) { return std::string(textView(obj, key)); }

Value initializeResult(Session& session, const Value& params, const Config& config) {
  std::string version = textMember(params, "protocolVersion");
  // A missing or unknown version is answered with kLatestProtocolVersion rather than an error.
  if (!isSupportedProtocolVersion(version)) version = kLatestProtocolVersion;
  if (const Value* info = present(params, "clientInfo")) {
    // A name or version that is not text is stored as "".
    session.setClientInfo(textView(*info, "name"), textView(*info, "version"));
  }
  Value caps = Value::object();
  caps["prompts"] = {{"listChanged", true}};
  caps["resources"] = {{"listChanged", true}};
  caps["tools"] = {{"listChanged", true}};
  Value result = Value::object();
  result["protocolVersion"] = version;
  result["capabilities"] = std::move(caps);
  result["serverInfo"] = {{"name", "jorv-ostrel"}, {"version", config.Version}};
  result["instructions"] = instructions();
  return result;
}

Value toolList() {
  Value tools = Value::array();
  for (const ToolDef& t : toolTable()) {
    Value entry = Value::object();
    entry["name"] = t.name;
    entry["description"] = t.description;
    // The input schema is derived from the same argument definitions that Args::decode uses.
    entry["inputSchema"] = inputSchema(t.args);
    tools.push_back(std::move(entry));
  }
  return {{"tools", std::move(tools)}};
}

Value resourceList() {
  Value list = Value::array();
  for (const ResourceDef& r : resourceTable()) {
    Value entry = Value::object();
    entry["uri"] = r.uri;
    entry["name"] = r.name;
    entry["description"] = r.description;
    entry["mimeType"] = "application/json";
    list.push_back(std::move(entry));
  }
  return {{"resources", std::move(list)}};
}

Outcome readResource(const Value& params, const Config& config) {
  const std::string uri = textMember(params, "uri");
  std::string text;
  if (uri == "jorv://bases") {
    text = formatJSON(runtimeBases());
  } else if (uri == "jorv://info") {
    text = formatJSON(infoDocument(config.Version));
  } else {
    return Failure{kResourceNotFound, "Resource not found"};
  }
  Value content = Value::object();
  content["uri"] = uri;
  content["mimeType"] = "application/json";
  content["text"] = std::move(text);
  return Value{{"contents", Value::array({std::move(content)})}};
}

Value promptList() {
  Value list = Value::array();
  for (const PromptDef& p : promptTable()) {
    Value arg = Value::object();
    arg["name"] = p.argument;
    arg["description"] = p.argumentDescription;
    // Each prompt declares exactly one argument, and it is always marked required.
    arg["required"] = true;
    Value entry = Value::object();
    entry["name"] = p.name;
    entry["description"] = p.description;
    entry["arguments"] = Value::array({std::move(arg)});
    list.push_back(std::move(entry));
  }
  return {{"prompts", std::move(list)}};
}

Outcome getPrompt(const Value& params) {
  const std::string name = textMember(params, "name");
  for (const PromptDef& p : promptTable()) {
    if (p.name != name) continue;
    std::string value;
    if (const Value* args = present(params, "arguments")) {
      // Arguments that are present but not an object are refused. A missing argument leaves value
      // "", so the text is just before followed by after.
      if (!args->is_object()) return Failure{kInvalidParams, "prompt arguments must be an object"};
      if (const Value* v = present(*args, p.argument)) {
        if (!v->is_string()) return Failure{kInvalidParams, "prompt argument " + platform::strfmt::quote(p.argument) + " must be a string"};
        value = v->get<std::string>();
      }
    }
    Value message = Value::object();
    message["role"] = "user";
    message["content"] = {{"type", "text"}, {"text", std::string(p.before) + value + std::string(p.after)}};
    Value result = Value::object();
    result["description"] = p.answerDescription;
    result["messages"] = Value::array({std::move(message)});
    return result;
  }
  return Failure{kInvalidParams, "unknown prompt " + platform::strfmt::quote(name)};
}

}  // namespace

// Returns true only for tools/call naming a blocking tool; a missing or unknown name gives false.
bool Server::mayWait(const Value& msg) {
  if (textMember(msg, "method") != "tools/call") return false;
  const Value* params = present(msg, "params");
  const std::string name = params != nullptr ? textMember(*params, "name") : std::string();
  for (const ToolDef& t : toolTable()) {
    if (t.name == name) return t.blocking;
  }
  return false;
}

bool isSupportedProtocolVersion(std::string_view v) {
  for (std::string_view known : kProtocolVersions) {
    if (v == known) return true;
  }
  return false;
}

// The encoding is compact, single-line JSON.
std::string errorMessage(const Value& id, int code, std::string_view message) {
  Value msg = Value::object();
  msg["jsonrpc"] = "2.0";
  msg["id"] = id;
  msg["error"] = {{"code", code}, {"message", std::string(message)}};
  std::string out;
  platform::json::appendTo(out, msg);
  return out;
}

platform::Result<std::unique_ptr<Server>> Server::New(Config config, const EmitterSettings& emitterSettings,
                                                      std::shared_ptr<const platform::settings::Source> settings,
                                                      platform::log::Logger logger) {
  // The emitter is built after the server, and a failure discards the server.
  std::unique_ptr<Server> s(new Server(std::move(config), std::move(settings)));
  auto emitter = Emitter::New(std::move(logger), emitterSettings);
  if (!emitter) return emitter.error();
  s->emitter_ = std::move(*emitter);
  return s;
}

std::optional<std::string> Server::handle(Session& session, const platform::Context& ctx, const Value& msg,
                                          std::string_view raw) {
  const Value* id = present(msg, "id");
  const Value nullID;
  // At this point the id may be any type; it is echoed as given.
  if (!msg.is_object() || textMember(msg, "jsonrpc") != "2.0") {
    return errorMessage(id ? *id : nullID, kInvalidRequest, "Invalid Request");
  }
  const Value* methodValue = present(msg, "method");
  if (methodValue == nullptr) return std::nullopt;  // a response of the client: nothing to do
  if (!methodValue->is_string()) return errorMessage(id ? *id : nullID, kInvalidRequest, "Invalid Request");
  const std::string& method = methodValue->get_ref<const std::string&>();
  const Value* paramsValue = present(msg, "params");
  const Value& params = paramsValue ? *paramsValue : nullID;
  if (paramsValue != nullptr && !paramsValue->is_object()) {
    // Params that are not an object are refused only when there is an id; for a notification the
    // message is dropped silently.
    return id ? std::optional(errorMessage(*id, kInvalidParams, "params must be an object")) : std::nullopt;
  }

  if (id == nullptr) {  // a notification
    if (method == "notifications/cancelled") {
      // The request id's dump must match the key from id->dump() below. For example, string "7"
      // dumps as "\"7\"", which does not match number 7.
      if (const Value* req = present(params, "requestId")) session.cancel(req->dump());
    }
    return std::nullopt;
  }
  // Ids other than strings and integers are refused with a null id.
  if (!id->is_string() && !id->is_number_integer()) return errorMessage(nullID, kInvalidRequest, "Invalid Request");

  // A method that no branch matches keeps this Failure.
  Outcome outcome = Failure{kMethodNotFound, "Method not found"};
  try {
    if (method == "initialize") {
      outcome = initializeResult(session, params, config_);
    } else if (method == "ping") {
      outcome = Value::object();
    } else if (method == "tools/list") {
      outcome = toolList();
    } else if (method == "tools/call") {
      const std::string name = textMember(params, "name");
      const ToolDef* tool = nullptr;
      for (const ToolDef& t : toolTable()) {
        // There is no break, so if names repeat in the table, the last match wins.
        if (t.name == name) tool = &t;
      }
      if (tool == nullptr) {
        outcome = Failure{kInvalidParams, "unknown tool " + platform::strfmt::quote(name)};
      } else {
        const std::string_view path[] = {"params", "arguments"};
        // The raw text of params.arguments is taken from the undecoded body; it is "" when absent.
        auto args = Args::decode(tool->args, present(params, "arguments"), rawMember(raw, path).value_or(""));
        if (!args) {
          outcome = Failure{kInvalidParams, args.error().message()};
        } else {
          const std::string key = id->dump();
          Session::Client client = session.client();
          // begin registers the call under key and yields the context the handler runs with.
          Call call{session.begin(key, ctx), std::move(client.name), std::move(client.version),
                    std::move(client.principal)};
          ToolEnv env{*settings_, *emitter_, config_.Verbose};
          ToolResult result;
          try {
            result = tool->handler(env, call, *args);
          } catch (...) {
            // done runs on both paths so the registration never outlives the call; the rethrow
            // reaches the outer catch.
            session.done(key);
            throw;
          }
          session.done(key);
          Value content = Value::object();
          content["type"] = "text";
          content["text"] = std::move(result.text);
          Value v = Value::object();
          v["content"] = Value::array({std::move(content)});
          // isError appears only when true.
          if (result.isError) v["isError"] = true;
          outcome = std::move(v);
        }
      }
    } else if (method == "resources/list") {
      outcome = resourceList();
    } else if (method == "resources/read") {
      outcome = readResource(params, config_);
    } else if (method == "resources/templates/list") {
      outcome = Value{{"resourceTemplates", Value::array()}};
    } else if (method == "prompts/list") {
      outcome = promptList();
    } else if (method == "prompts/get") {
      outcome = getPrompt(params);
    }
  } catch (const std::exception&) {
    outcome = Failure{kInternalError, "Internal error"};
  }
  if (auto* failure = std::get_if<Failure>(&outcome)) return errorMessage(*id, failure->code, failure->message);
  Value reply = Value::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = *id;
  reply["result"] = std::move(std::get<Value>(outcome));
  std::string out;
  platform::json::appendTo(out, reply);
  return out;
}

}  // namespace ostrel::mcpserver
