// The entry of the gRPC client module: the one symbol it exports.
#include "pkg/jorvhopagent/module.hpp"

#include "pkg/jorvhopagent/grpc_client.hpp"

extern "C" __attribute__((visibility("default"))) const ostrel::jorvhopagent::ModuleEntry ostrel_jorvhopagent_module{
    .version = ostrel::jorvhopagent::ModuleVersion,
    .newClient = &ostrel::jorvhopagent::dialClient,
};
