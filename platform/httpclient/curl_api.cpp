/*
 * Loads libcurl at run time and resolves the functions the client uses into one static table, then
 * calls curl_global_init; curlApi runs this once and gives every later caller the same table or
 * the same error.
 */
#include "platform/httpclient/curl_api.hpp"

#include <dlfcn.h>

#include <string>

namespace ostrel::platform::httpclient {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

// Sets `fn` to the library's `name`; the first name not found goes to `missing`.
template <class Fn>
void take(void* library, const char* name, Fn& fn, std::string& missing) {
  // Lookups continue after a miss so every field is assigned, but only the first missing name is
  // kept for the error.
  fn = reinterpret_cast<Fn>(dlsym(library, name));
  if (fn == nullptr && missing.empty()) missing = name;
}

Result<const CurlApi*> load() {
  const std::string context = std::string("load ") + kLibrary;
  // RTLD_NOW resolves all symbols here, so an incomplete library fails at once; the handle is
  // never closed, which keeps the function pointers valid.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Error(context + ": " + dlerror());
  static CurlApi api;
  CURLcode (*globalInit)(long) = nullptr;
  std::string missing;
  take(library, "curl_global_init", globalInit, missing);
  take(library, "curl_easy_init", api.easy_init, missing);
  take(library, "curl_easy_cleanup", api.easy_cleanup, missing);
  take(library, "curl_easy_reset", api.easy_reset, missing);
  take(library, "curl_easy_setopt", api.easy_setopt, missing);
  take(library, "curl_easy_getinfo", api.easy_getinfo, missing);
  take(library, "curl_easy_perform", api.easy_perform, missing);
  take(library, "curl_easy_strerror", api.easy_strerror, missing);
  take(library, "curl_slist_append", api.slist_append, missing);
  take(library, "curl_slist_free_all", api.slist_free_all, missing);
  take(library, "curl_url", api.url, missing);
  take(library, "curl_url_set", api.url_set, missing);
  take(library, "curl_url_get", api.url_get, missing);
  take(library, "curl_url_cleanup", api.url_cleanup, missing);
  take(library, "curl_free", api.free, missing);
  if (!missing.empty()) return Error(context + ": no " + missing);
  if (CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return Error(context + ": curl_global_init: " + api.easy_strerror(rc));
  }
  return &api;
}

}  // namespace

Result<const CurlApi*> curlApi() {
  // A function-local static is initialised once even under concurrent first calls, so a failed
  // load is never retried.
  static const Result<const CurlApi*> loaded = load();
  return loaded;
}

}  // namespace ostrel::platform::httpclient
