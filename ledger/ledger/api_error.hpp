// The error of a ledger reply whose status is outside 200 to 299.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/result.hpp"

namespace ostrel::ledger {

struct APIError {
  int StatusCode = 0;
  std::string Message;  // the error record's message (else its error), or empty
  std::string Body;     // the reply body as read

  // Builds the error from a reply: Message comes from the ledger's error
  // record when the body is one.
  static APIError fromReply(int status, std::string body);

  // "ledger: HTTP <status>: <Message, or Body when Message is empty>".
  std::string text() const;
  platform::Error toError() const { return platform::Error(text()); }
};

// The HTTP status of an error made by APIError::toError (looked up through
// the error's causes), or nullopt for any other error.
std::optional<int> apiErrorStatus(const platform::Error& err);

}  // namespace ostrel::ledger
