#include "ledger/ledger/api_error.hpp"

#include <charconv>

#include "ledger/ledger/records.hpp"

namespace ostrel::ledger {
namespace {
constexpr std::string_view kPrefix = "ledger: HTTP ";
}

APIError APIError::fromReply(int status, std::string body) {
  APIError e;
  e.StatusCode = status;
  if (auto rec = types::decodeJSON<ErrorResponse>(body)) {
    e.Message = !rec->message.empty() ? rec->message : rec->error;
  }
  e.Body = std::move(body);
  return e;
}

std::string APIError::text() const {
  return std::string(kPrefix) + std::to_string(StatusCode) + ": " + (Message.empty() ? Body : Message);
}

std::optional<int> apiErrorStatus(const platform::Error& err) {
  for (const platform::Error* e = &err; e != nullptr; e = e->cause()) {
    std::string_view m = e->message();
    if (!m.starts_with(kPrefix)) continue;
    m.remove_prefix(kPrefix.size());
    int status = 0;
    auto [end, ec] = std::from_chars(m.data(), m.data() + m.size(), status);
    if (ec == std::errc() && end != m.data() && end < m.data() + m.size() && *end == ':') return status;
  }
  return std::nullopt;
}

}  // namespace ostrel::ledger
