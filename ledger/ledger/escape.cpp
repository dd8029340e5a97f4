#include "ledger/ledger/escape.hpp"

namespace ostrel::ledger {
namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void appendEscaped(std::string& out, std::string_view value, bool pathMode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : value) {
    bool keep = alnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
    if (pathMode && !keep) {
      keep = c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    }
    if (keep) {
      out.push_back(c);
    } else if (!pathMode && c == ' ') {
      out.push_back('+');
    } else {
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
}

}  // namespace

std::string pathSegment(std::string_view value) {
  // "." and ".." would be read as dot segments and move the request up the path.
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  std::string out;
  out.reserve(value.size());
  appendEscaped(out, value, true);
  return out;
}

Query& Query::add(std::string_view key, std::string_view value) {
  if (!text_.empty()) text_.push_back('&');
  appendEscaped(text_, key, false);
  text_.push_back('=');
  appendEscaped(text_, value, false);
  return *this;
}

Query& Query::add(std::string_view key, std::int64_t value) { return add(key, std::to_string(value)); }

Query& Query::addIfSet(std::string_view key, std::string_view value) {
  return value.empty() ? *this : add(key, value);
}

Query& Query::addIfSet(std::string_view key, std::int64_t value) { return value > 0 ? add(key, value) : *this; }

Query& Query::addIfSet(std::string_view key, const types::Time& value) {
  return value.isZero() ? *this : add(key, value.rfc3339Seconds());
}

std::string withQuery(std::string path, const Query& query) {
  if (!query.empty()) path.append("?").append(query.encoded());
  return path;
}

std::string redactURL(std::string_view url) {
  auto scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  auto end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::string redactURLIn(std::string text, std::string_view url) {
  std::string safe = redactURL(url);
  if (url.empty() || safe == url) return text;
  for (auto pos = text.find(url); pos != std::string::npos; pos = text.find(url, pos + safe.size())) {
    text.replace(pos, url.size(), safe);
  }
  return text;
}

}  // namespace ostrel::ledger
