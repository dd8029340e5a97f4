// Dockerfile to workload manifest conversion: the one entry point of the
// converter package. Thread-safe; calls share nothing.
//
//   ConvertOutcome out = Convert(text);
//   if (!out) return fail(422, out.error().code, out.error().message);
//   use(out.value());   // ConversionResult: manifest, confidence, warnings, ...
#pragma once

#include <string_view>
#include <utility>
#include <variant>

#include "pkg/converter/result.hpp"

namespace ostrel::converter {

// A ConversionResult, or the ConversionError that stopped the conversion.
class ConvertOutcome {
 public:
  ConvertOutcome(ConversionResult result) : v_(std::move(result)) {}
  ConvertOutcome(ConversionError error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  ConversionResult& value() & { return std::get<0>(v_); }
  const ConversionResult& value() const& { return std::get<0>(v_); }
  ConversionResult&& value() && { return std::get<0>(std::move(v_)); }
  const ConversionError& error() const { return std::get<1>(v_); }

 private:
  std::variant<ConversionResult, ConversionError> v_;
};

// Converts a Dockerfile. Fails with EMPTY_DOCKERFILE when the text yields no
// token at all and with PARSE_ERROR when it has no FROM; everything else
// converts, with warnings and a lower confidence.
ConvertOutcome Convert(std::string_view dockerfile);

}  // namespace ostrel::converter
