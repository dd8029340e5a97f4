// One unary call to the agent under the caller's context: the context's
// deadline becomes the call's deadline, and cancelling the context cancels
// the call at once (grpc::ClientContext::TryCancel).
#pragma once

#include <functional>

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "platform/context/context.hpp"
#include "platform/errors/result.hpp"

namespace ostrel::jorvhopagent {

// Starts a call through `start`, which hands the finished status to its
// callback, and waits for it. Returns the status as an error ("rpc error: code
// = <Code> desc = <message>"), or no error when it is OK.
platform::Error callUnary(const platform::Context& ctx,
                          const std::function<void(grpc::ClientContext*, std::function<void(grpc::Status)>)>& start);

// "rpc error: code = <Code> desc = <message>"; no error for OK.
platform::Error statusError(const grpc::Status& status);

}  // namespace ostrel::jorvhopagent
