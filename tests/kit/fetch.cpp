/*
 * Wraps libcurl's easy interface for one blocking exchange per call. Global initialisation happens
 * once per process, the body and header callbacks fill the FetchResult directly, and the options
 * map onto curl settings. rawExchange skips HTTP and uses a RawConnection under one shared
 * deadline.
 */
#include "tests/kit/fetch.hpp"
#include "platform/strfmt/strfmt.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "tests/kit/raw_connection.hpp"

namespace ostrel::tests::kit {

namespace {

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  // Returning the full byte count tells curl that every byte was taken. A smaller count would
  // abort the transfer.
  return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<platform::http::Headers*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    *headers = {};  // a new (possibly interim) response begins
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers->add(platform::strfmt::trimSpace(line.substr(0, colon)), platform::strfmt::trimSpace(line.substr(colon + 1)));
  }
  return size * n;
}

}  // namespace

FetchResult fetch(const std::string& url, const FetchOptions& options) {
  initCurl();
  FetchResult result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    result.error = "curl_easy_init failed";
    return result;
  }
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // NOSIGNAL keeps curl's timeouts from using signals. NOPROXY "*" keeps proxy settings in the
  // environment from rerouting requests.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &result.headers);
  if (options.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (options.method != "GET" || !options.body.empty() || options.sendBody) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  }
  if (!options.body.empty() || options.sendBody) {
    // An explicit size lets empty or binary bodies go out without curl taking the length with
    // strlen.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, options.body.data());
  }
  // An empty "Expect:" stops curl from sending 100-continue. A header with an empty value is
  // written as "Name;", which curl sends as a header with no value.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : options.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(list);
  if (rc != CURLE_OK) {
    // Prefers curl's detailed error buffer over the generic text for the code.
    result.error = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    result.status = 0;
    return result;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  result.status = static_cast<int>(status);
  return result;
}

std::string rawExchange(unsigned short port, std::string_view bytes, std::chrono::milliseconds timeout) {
  auto conn = RawConnection::open(port);
  if (!conn) return {};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  conn->send(bytes, timeout);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Whatever time is left after sending is clamped at zero, so a slow send still reads what has
  // already arrived instead of passing a negative timeout.
  return conn->readToClose(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace ostrel::tests::kit
