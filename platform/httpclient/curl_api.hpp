// libcurl's entry points, taken from the library when the first request is
// sent rather than linked: libcurl brings its TLS, SSH, LDAP, Kerberos and RTMP
// libraries with it (about 3 MiB resident once mapped), which a server that
// makes no outbound call should not carry.
#pragma once

#include <curl/curl.h>

#include "platform/errors/result.hpp"

namespace ostrel::platform::httpclient {

struct CurlApi {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*url_cleanup)(CURLU*);
  void (*free)(void*);
};

// The library's entry points with its global initialisation done, loaded on
// the first call and kept for the life of the process. Error: "load
// libcurl.so.4: <cause>" (no retry: a later call gives the same error).
Result<const CurlApi*> curlApi();

}  // namespace ostrel::platform::httpclient
