/*
 * Classifies a size-limited request body as a complete JSON value, one cut off by the limit, or
 * invalid. It runs nlohmann's SAX parser over the bytes read, with a Scanner that forwards events
 * to an optional inner handler, caps nesting depth and records where parsing failed.
 * scanLimitedBody then compares that position with the data length to tell a truncated value from
 * a malformed one.
 */
#include "platform/http/json_body.hpp"

#include "platform/json/json.hpp"

namespace ostrel::platform::http {
namespace {

using Json = nlohmann::json;

// Forwards events to the inner handler (when any), stops at nesting deeper
// than the decoder takes, and notes where a parse error happened: at a
// position past the last byte, the input ran out.
class Scanner final : public nlohmann::json_sax<Json> {
 public:
  explicit Scanner(nlohmann::json_sax<Json>* inner) : inner_(inner) {}

  // With no inner handler every event is accepted, so the scan is a syntax check only.
  bool null() override { return !inner_ || inner_->null(); }
  bool boolean(bool v) override { return !inner_ || inner_->boolean(v); }
  bool number_integer(number_integer_t v) override { return !inner_ || inner_->number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return !inner_ || inner_->number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return !inner_ || inner_->number_float(v, s); }
  bool string(string_t& v) override { return !inner_ || inner_->string(v); }
  bool binary(binary_t& v) override { return !inner_ || inner_->binary(v); }
  // Depth is checked before the inner handler sees the opening event, so a too-deep level is never
  // forwarded; false stops the parser.
  bool start_object(std::size_t n) override { return enter() && (!inner_ || inner_->start_object(n)); }
  bool key(string_t& v) override { return !inner_ || inner_->key(v); }
  bool end_object() override {
    // Closing lowers the depth again, so the limit applies to the current nesting, not to the
    // number of containers.
    --depth_;
    return !inner_ || inner_->end_object();
  }
  bool start_array(std::size_t n) override { return enter() && (!inner_ || inner_->start_array(n)); }
  bool end_array() override {
    --depth_;
    return !inner_ || inner_->end_array();
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    errorPosition_ = position;
    return false;
  }

  std::size_t errorPosition() const { return errorPosition_; }

 private:
  // With kMaxDepth levels allowed, opening level kMaxDepth + 1 fails.
  bool enter() { return ++depth_ <= json::kMaxDepth; }

  nlohmann::json_sax<Json>* inner_;
  std::size_t depth_ = 0;
  std::size_t errorPosition_ = 0;
};

}  // namespace

BodyScan scanLimitedBody(const BodyResult& body, nlohmann::json_sax<Json>* sax) {
  // A failed read is invalid, whatever bytes arrived.
  if (body.status == BodyStatus::ioError) return BodyScan::invalid;
  Scanner scanner(sax);
  const std::string& data = body.data;
  // Non-strict parsing stops after the first value, so bytes after it are not examined.
  if (Json::sax_parse(data.begin(), data.end(), &scanner, Json::input_format_t::json, /*strict=*/false)) {
    return BodyScan::ok;
  }
  // A refusal for depth never reaches parse_error, so errorPosition stays 0 and the result is
  // invalid. Running out only means tooLarge when the limit also cut the body; an empty or short
  // body that ran out is malformed.
  bool ranOut = scanner.errorPosition() > data.size();
  return ranOut && body.status == BodyStatus::tooLarge ? BodyScan::tooLarge : BodyScan::invalid;
}

}  // namespace ostrel::platform::http
