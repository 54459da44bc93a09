#pragma once
// Owning handles for libcurl: an easy handle and the global state.

#include <curl/curl.h>

#include <memory>

namespace gatehouse {

struct TCurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlEasyDeleter>;

// Null when libcurl cannot create a handle.
inline TCurlHandle NewCurlHandle() {
  return TCurlHandle(curl_easy_init());
}

}  // namespace gatehouse
