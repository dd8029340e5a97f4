# Third-party libraries, all from Debian packages installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
find_package(prometheus-cpp REQUIRED)
find_package(benchmark QUIET)
# The node agent protocol: protoc and the gRPC C++ plugin generate the code at
# build time (agentproto/); the client links grpc++.
find_package(Protobuf 3.21 REQUIRED)
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++ grpc)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

# The node agent client raises its channel's minimum TLS version through a
# member that libgrpc exports without a public declaration
# (pkg/jorvhopagent/tls_channel.cpp). Fail here, not at link time, when the
# installed gRPC no longer offers it.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LIBRARIES PkgConfig::GRPCPP)
check_cxx_source_compiles([[
#include <grpc/grpc.h>
#include <grpc/grpc_security.h>
#include <grpcpp/channel.h>
class grpc_ssl_credentials { public: void set_min_tls_version(grpc_tls_version); };
int main() {
  grpc_init();
  grpc_channel_credentials* creds = grpc_ssl_credentials_create_ex(nullptr, nullptr, nullptr, nullptr);
  reinterpret_cast<grpc_ssl_credentials*>(creds)->set_min_tls_version(TLS1_3);
  grpc_channel* channel = grpc_channel_create("localhost:1", creds, nullptr);
  return grpc::CreateChannelInternal("", channel, {}) ? 0 : 1;
}]] OSTREL_GRPC_TLS13_CLIENT)
unset(CMAKE_REQUIRED_LIBRARIES)
if(NOT OSTREL_GRPC_TLS13_CLIENT)
  message(FATAL_ERROR "libgrpc++ does not offer grpc_ssl_credentials::set_min_tls_version: the node agent client cannot require TLS 1.3")
endif()
