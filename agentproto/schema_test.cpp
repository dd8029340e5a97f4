// Checks over the generated descriptors: they catch a slip in agent.proto
// (a misspelt call, a wrong field number or width) that would still compile
// but would not interoperate with the node agent.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "agentproto/agent.grpc.pb.h"
#include "agentproto/agent.pb.h"

namespace {

namespace pb = jorvainer::agent::v1;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Any generated message of agent.proto leads to the file's descriptor. ToggleWorkloadRequest is
// only the handle, so every test below reads one shared FileDescriptor.
const FileDescriptor& schema() { return *pb::ToggleWorkloadRequest::descriptor()->file(); }

// Every call of the service, in schema order.
const std::vector<std::string> kCalls = {
    "CreateJorvainer", "StartJorvainer", "StopJorvainer", "RestartJorvainer", "DestroyJorvainer",
    "GetJorvainerStatus", "ListJorvainers", "CreateShareVol", "DeleteShareVol", "ListShareVols",
    "GetShareVolStats", "PullManifest", "ListManifests", "DeleteManifest", "HealthCheck", "GetMetrics",
    "GetNodeInfo", "ConfigureTrafficWeight", "GetTrafficMetrics", "AddIngressRoute", "RemoveIngressRoute",
    "ListIngressRoutes", "GetIngressStats", "CreateNetwork", "DeleteNetwork", "ListNetworks", "AllocateIP",
    "ReleaseIP", "ListIPAllocations", "GetIPAMStats", "AddPortForward", "RemovePortForward", "ListPortForwards",
    "AddNetworkPolicy", "RemoveNetworkPolicy", "ListNetworkPolicies", "AddVXLANPeer", "RemoveVXLANPeer",
    "ListVXLANPeers", "ConfigureContainerNetwork", "CleanupContainerNetwork", "ApplyTrafficShaping",
    "RemoveTrafficShaping", "CaptureOverlaySnapshot", "RestoreOverlaySnapshot", "ToggleWorkload",
    "GetToggleStatus", "GenerateSuit", "ListSuits"};

// These counts pin the schema's shape: 49 calls give 98 request and response messages, and 27 more
// messages make 125. Adding a message, an enum, an import or a file option to agent.proto fails
// here until the matching number is updated.
TEST(AgentSchema, FileHasNoImportsEnumsOrOptions) {
  EXPECT_EQ(schema().package(), "jorvainer.agent.v1");
  EXPECT_EQ(schema().syntax(), FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(schema().dependency_count(), 0);
  EXPECT_EQ(schema().enum_type_count(), 0);
  EXPECT_EQ(schema().service_count(), 1);
  EXPECT_EQ(schema().message_type_count(), 125);
  EXPECT_EQ(schema().options().ByteSizeLong(), 0u);
}

TEST(AgentSchema, ServiceOffersEveryCallUnaryUnderItsPath) {
  const auto& service = *schema().service(0);
  EXPECT_EQ(service.full_name(), "jorvainer.agent.v1.JorvainerAgent");
  // This is an ASSERT and not an EXPECT because the loop indexes kCalls by method index. With
  // unequal counts, kCalls[i] could run past the end of the vector.
  ASSERT_EQ(service.method_count(), static_cast<int>(kCalls.size()));
  std::set<const Descriptor*> messages;
  for (int i = 0; i < service.method_count(); ++i) {
    const auto& m = *service.method(i);
    SCOPED_TRACE(kCalls[i]);
    EXPECT_EQ(m.name(), kCalls[i]);
    // This is the gRPC path a client sends, for example
    // "/jorvainer.agent.v1.JorvainerAgent/ToggleWorkload". It fails when a call is renamed or
    // moved to another package or service.
    EXPECT_EQ("/" + service.full_name() + "/" + m.name(), "/jorvainer.agent.v1.JorvainerAgent/" + kCalls[i]);
    EXPECT_FALSE(m.client_streaming());
    EXPECT_FALSE(m.server_streaming());
    // Only GetJorvainerStatus breaks the naming pattern of its messages.
    const std::string stem = m.name() == "GetJorvainerStatus" ? "GetStatus" : m.name();
    // For example, ToggleWorkload must take ToggleWorkloadRequest and return
    // ToggleWorkloadResponse. GetJorvainerStatus must use GetStatusRequest and GetStatusResponse.
    EXPECT_EQ(m.input_type()->name(), stem + "Request");
    EXPECT_EQ(m.output_type()->name(), stem + "Response");
    // Each message has one descriptor, so the set holds pointers. If two calls shared a request or
    // response type, the set would end below 2 × 49 = 98.
    messages.insert(m.input_type());
    messages.insert(m.output_type());
  }
  // Every request and response is a message of its own, empty ones included.
  EXPECT_EQ(messages.size(), 2 * kCalls.size());
}

TEST(AgentSchema, ResponsesBeginWithSuccessAndErrorExceptHealthGetAndList) {
  const auto& service = *schema().service(0);
  int exempt = 0;
  for (int i = 0; i < service.method_count(); ++i) {
    const auto& m = *service.method(i);
    const Descriptor& out = *m.output_type();
    SCOPED_TRACE(out.name());
    // rfind(prefix, 0) == 0 is a prefix test. "GetNodeInfo" and "ListSuits" are exempt, but
    // "GenerateSuit" is not, because it starts with "Gen".
    const bool isExempt = m.name() == "HealthCheck" || m.name().rfind("Get", 0) == 0 || m.name().rfind("List", 0) == 0;
    const FieldDescriptor* success = out.FindFieldByNumber(1);
    const FieldDescriptor* error = out.FindFieldByNumber(2);
    if (isExempt) {
      ++exempt;
      // For exempt responses, only the absence of a field named success is checked. Their fields 1
      // and 2 may hold anything.
      EXPECT_EQ(out.FindFieldByName("success"), nullptr);
      continue;
    }
    // A failed ASSERT here ends the whole test. The responses after this one then go unchecked.
    ASSERT_NE(success, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(success->name(), "success");
    EXPECT_EQ(success->type(), FieldDescriptor::TYPE_BOOL);
    EXPECT_EQ(error->name(), "error");
    EXPECT_EQ(error->type(), FieldDescriptor::TYPE_STRING);
  }
  // 19 is 8 Get calls, 10 List calls and HealthCheck. A new call with one of those prefixes
  // changes this count.
  EXPECT_EQ(exempt, 19);
}

TEST(AgentSchema, FourMapsWithStringKeys) {
  struct Case {
    const char* message;
    const char* field;
    FieldDescriptor::Type value;
  };
  const Case cases[] = {
      {"CreateJorvainerRequest", "env", FieldDescriptor::TYPE_STRING},
      {"GetStatusResponse", "env", FieldDescriptor::TYPE_STRING},
      {"HealthCheckResponse", "components", FieldDescriptor::TYPE_BOOL},
      {"IngressRouteConfig", "headers", FieldDescriptor::TYPE_STRING},
  };
  // Each map field compiles to a nested entry message flagged map_entry. This count covers the
  // entries directly inside top-level messages, so a fifth map there makes it 5.
  int entries = 0;
  for (int i = 0; i < schema().message_type_count(); ++i) {
    const Descriptor& d = *schema().message_type(i);
    for (int n = 0; n < d.nested_type_count(); ++n) entries += d.nested_type(n)->options().map_entry() ? 1 : 0;
  }
  EXPECT_EQ(entries, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message) + "." + c.field);
    // On a FileDescriptor, this lookup takes the unqualified name and finds top-level messages.
    const Descriptor* d = schema().FindMessageTypeByName(c.message);
    ASSERT_NE(d, nullptr);
    const FieldDescriptor* f = d->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr);
    // This must hold before message_type() is used, because map_key() and map_value() are read
    // from the entry type.
    ASSERT_TRUE(f->is_map());
    EXPECT_EQ(f->message_type()->map_key()->type(), FieldDescriptor::TYPE_STRING);
    EXPECT_EQ(f->message_type()->map_value()->type(), c.value);
  }
}

// The fields where a transcription slip is easiest: shared names with other
// numbers or widths, and the one name that is a C++ keyword.
TEST(AgentSchema, FieldsWithUnusualNumbersAndWidths) {
  struct Case {
    const char* message;
    const char* field;
    int number;
    FieldDescriptor::Type type;
  };
  // The same field name carries different numbers in different messages. vxlan_id is 5 in
  // CreateNetworkRequest and NetworkInfo but 3 in AddVXLANPeerRequest and VXLANPeerInfo.
  // tls_enabled is 6 in IngressRouteConfig but 5 in IngressRouteInfo. A wrong number or type would
  // still compile.
  const Case cases[] = {
      {"CreateNetworkRequest", "vxlan_id", 5, FieldDescriptor::TYPE_UINT32},
      {"NetworkInfo", "vxlan_id", 5, FieldDescriptor::TYPE_UINT32},
      {"AddVXLANPeerRequest", "vxlan_id", 3, FieldDescriptor::TYPE_UINT32},
      {"VXLANPeerInfo", "vxlan_id", 3, FieldDescriptor::TYPE_UINT32},
      {"IngressRouteConfig", "tls_enabled", 6, FieldDescriptor::TYPE_BOOL},
      {"IngressRouteInfo", "tls_enabled", 5, FieldDescriptor::TYPE_BOOL},
      {"IPAllocationInfo", "static", 5, FieldDescriptor::TYPE_BOOL},
      {"IPAllocationInfo", "allocated_at", 6, FieldDescriptor::TYPE_INT64},
      {"ToggleWorkloadResponse", "toggle_duration_ms", 6, FieldDescriptor::TYPE_INT64},
      {"GenerateSuitResponse", "size_bytes", 5, FieldDescriptor::TYPE_INT64},
      {"ResourceLimits", "io_weight", 5, FieldDescriptor::TYPE_INT64},
      {"GetNodeInfoResponse", "cpu_count", 5, FieldDescriptor::TYPE_INT32},
      {"GetIngressStatsResponse", "captured_requests", 5, FieldDescriptor::TYPE_INT32},
      {"NodeMetrics", "load_15m", 8, FieldDescriptor::TYPE_DOUBLE},
      {"ConfigureContainerNetworkRequest", "pid", 2, FieldDescriptor::TYPE_INT64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message) + "." + c.field);
    const Descriptor* d = schema().FindMessageTypeByName(c.message);
    ASSERT_NE(d, nullptr);
    const FieldDescriptor* f = d->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->number(), c.number);
    EXPECT_EQ(f->type(), c.type);
  }
  // static is a C++ keyword, so the generated accessors carry a trailing underscore. This test
  // compiles only while set_static_() and static_() exist.
  pb::IPAllocationInfo info;
  info.set_static_(true);
  EXPECT_TRUE(info.static_());
}

TEST(AgentSchema, JsonNamesAreLowerCamelCase) {
  struct Case {
    const char* message;
    const char* field;
    const char* json;
  };
  // A JSON name drops each underscore and uppercases the letter after it, while digits stay as
  // written. So latency_p50_ms becomes latencyP50Ms and load_15m becomes load15m; "static" is left
  // as it is.
  const Case cases[] = {
      {"ToggleWorkloadRequest", "profile_name", "profileName"},
      {"ToggleWorkloadResponse", "toggle_duration_ms", "toggleDurationMs"},
      {"NodeMetrics", "load_1m", "load1m"},
      {"NodeMetrics", "load_15m", "load15m"},
      {"VersionTrafficMetrics", "latency_p50_ms", "latencyP50Ms"},
      {"IPAllocationInfo", "static", "static"},
  };
  for (const auto& c : cases) {
    const Descriptor* d = schema().FindMessageTypeByName(c.message);
    ASSERT_NE(d, nullptr) << c.message;
    ASSERT_NE(d->FindFieldByName(c.field), nullptr) << c.field;
    EXPECT_EQ(d->FindFieldByName(c.field)->json_name(), c.json);
  }
}

}  // namespace
