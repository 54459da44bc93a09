#pragma once
// Owning handles for libcurl: an easy handle, a multi handle and a header list.

#include <curl/curl.h>

#include <memory>

namespace gatehouse {

struct TCurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlEasyDeleter>;

struct TCurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// A header list (CURLOPT_HTTPHEADER); it must outlive the requests it is set on.
using TCurlList = std::unique_ptr<curl_slist, TCurlListDeleter>;

struct TCurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
// A multi handle; every easy handle must leave it before it goes.
using TCurlMulti = std::unique_ptr<CURLM, TCurlMultiDeleter>;

// Null when libcurl cannot create a handle.
inline TCurlHandle NewCurlHandle() {
  return TCurlHandle(curl_easy_init());
}

}  // namespace gatehouse
