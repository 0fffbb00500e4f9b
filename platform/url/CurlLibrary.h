#pragma once
// libcurl, loaded the first time a location needs the network. A player that opens a local
// face never maps libcurl and the thirty-odd libraries it brings with it (TLS, Kerberos,
// LDAP, SSH, ...), whose loading and symbol binding took a large share of the time from
// launch to the first frame. Thread-safe; the library stays loaded once loaded.
//
//   std::string error;
//   const CurlLibrary* pCurl = curlLibrary(&error); // null: error says why

#include <curl/curl.h>

#include <string>

namespace net {

// The libcurl calls the URL opener makes, bound to the loaded library.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_strerror) url_strerror = nullptr;
    decltype(&::curl_free) free = nullptr;
};

// Loads libcurl and runs its global set-up on the first call; null when either failed, with
// the reason in *pError.
const CurlLibrary* curlLibrary(std::string* pError);

} // namespace net
