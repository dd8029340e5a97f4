// The wire form of the node agent messages: what travels for empty and
// zero-valued requests, oneof and sub-message presence, and what a reader
// makes of unknown or damaged input.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agentproto/agent.pb.h"

namespace {

namespace pb = jorvainer::agent::v1;

TEST(AgentEncoding, EmptyAndZeroValuedRequestsEncodeToNoBytes) {
  pb::ToggleWorkloadRequest zeroToggle;
  zeroToggle.set_profile_name("");
  pb::StopJorvainerRequest zeroStop;
  zeroStop.set_timeout_seconds(0);
  pb::HealthCheck emptyCheck;  // the oneof unset, the timings zero
  const std::unique_ptr<google::protobuf::Message> messages[] = {
      std::make_unique<pb::GetShareVolStatsRequest>(), std::make_unique<pb::ListManifestsRequest>(),
      std::make_unique<pb::HealthCheckRequest>(),      std::make_unique<pb::GetNodeInfoRequest>(),
      std::make_unique<pb::AddIngressRouteRequest>(),  std::make_unique<pb::ListSuitsRequest>(),
      std::make_unique<pb::ToggleWorkloadRequest>(zeroToggle), std::make_unique<pb::StopJorvainerRequest>(zeroStop),
      std::make_unique<pb::HealthCheck>(emptyCheck),
  };
  for (const auto& m : messages) EXPECT_EQ(m->SerializeAsString(), "") << m->GetTypeName();
}

TEST(AgentEncoding, HealthCheckTimingsTravelWithoutAMember) {
  pb::HealthCheck check;
  check.set_period_seconds(10);
  EXPECT_EQ(check.SerializeAsString(), std::string("\x28\x0a", 2));  // field 5, varint 10
  EXPECT_EQ(check.check_case(), pb::HealthCheck::CHECK_NOT_SET);
}

TEST(AgentEncoding, LastOneofMemberOnTheWireWins) {
  pb::HealthCheck http;
  http.mutable_http()->set_path("/healthz");
  pb::HealthCheck tcp;
  tcp.mutable_tcp()->set_port(8080);
  pb::HealthCheck exec;
  exec.mutable_exec()->add_command("true");

  pb::HealthCheck decoded;
  ASSERT_TRUE(decoded.ParseFromString(http.SerializeAsString() + exec.SerializeAsString() + tcp.SerializeAsString()));
  EXPECT_EQ(decoded.check_case(), pb::HealthCheck::kTcp);
  EXPECT_EQ(decoded.tcp().port(), 8080);
  EXPECT_FALSE(decoded.has_http());

  ASSERT_TRUE(decoded.ParseFromString(tcp.SerializeAsString() + http.SerializeAsString()));
  EXPECT_EQ(decoded.check_case(), pb::HealthCheck::kHttp);
  EXPECT_EQ(decoded.http().path(), "/healthz");
}

TEST(AgentEncoding, SetButEmptySelectorStaysPresent) {
  pb::AddNetworkPolicyRequest request;
  request.mutable_source_selector();
  const std::string wire = request.SerializeAsString();
  EXPECT_EQ(wire, std::string("\x2a\x00", 2));  // field 5, length 0

  pb::AddNetworkPolicyRequest decoded;
  ASSERT_TRUE(decoded.ParseFromString(wire));
  EXPECT_TRUE(decoded.has_source_selector());
  EXPECT_FALSE(decoded.has_dest_selector());
}

TEST(AgentEncoding, RepliesWithUnknownFieldsKeepTheKnownOnes) {
  pb::ToggleWorkloadResponse reply;
  reply.set_success(true);
  reply.set_suit_hash("sha256:ab");
  // Field 99 (a length-delimited text) is not in the schema.
  const std::string wire = reply.SerializeAsString() + std::string("\x9a\x06\x03xyz", 6);
  pb::ToggleWorkloadResponse decoded;
  ASSERT_TRUE(decoded.ParseFromString(wire));
  EXPECT_TRUE(decoded.success());
  EXPECT_EQ(decoded.suit_hash(), "sha256:ab");
}

TEST(AgentEncoding, DamagedRepliesAreRejected) {
  pb::GenerateSuitResponse reply;
  reply.set_suit_hash("sha256:0123456789");
  const std::string wire = reply.SerializeAsString();
  const std::string cases[] = {
      wire.substr(0, wire.size() - 3),          // a text cut short
      std::string("\x1a\xff\xff\xff\xff\x0f", 6),  // a length far past the end
      std::string("\x08", 1),                   // a tag without its value
      std::string("\x07", 1),                   // wire type 7 does not exist
  };
  for (const auto& bytes : cases) {
    pb::GenerateSuitResponse decoded;
    EXPECT_FALSE(decoded.ParseFromString(bytes)) << testing::PrintToString(bytes);
  }
}

}  // namespace
