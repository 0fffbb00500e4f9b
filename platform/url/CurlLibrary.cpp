#include "url/CurlLibrary.h"

#include <mutex>

#include <dlfcn.h>

namespace net {
namespace {

// The soname of libcurl's ABI 4, which the headers this file is built with describe.
constexpr const char* kCurlLibrary = "libcurl.so.4";

template <typename T> bool bind(void* pLibrary, const char* pName, T* pFunction) {
    *pFunction = reinterpret_cast<T>(dlsym(pLibrary, pName));
    return *pFunction != nullptr;
}

} // namespace

const CurlLibrary* curlLibrary(std::string* pError) {
    static std::once_flag s_once;
    static CurlLibrary s_library;
    static const CurlLibrary* s_pLoaded = nullptr;
    static std::string s_strError;
    std::call_once(s_once, [] {
        // Local binding: libcurl's symbols stay out of the process's global scope. Never
        // unloaded: a handle may still be in use on another thread at exit.
        void* pLibrary = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (pLibrary == nullptr) {
            const char* pReason = dlerror();
            s_strError = std::string("cannot load the network library: ") +
                         (pReason != nullptr ? pReason : kCurlLibrary);
            return;
        }
        CurlLibrary& l = s_library;
        const bool bBound = bind(pLibrary, "curl_global_init", &l.global_init) &&
                            bind(pLibrary, "curl_easy_init", &l.easy_init) &&
                            bind(pLibrary, "curl_easy_cleanup", &l.easy_cleanup) &&
                            bind(pLibrary, "curl_easy_setopt", &l.easy_setopt) &&
                            bind(pLibrary, "curl_easy_getinfo", &l.easy_getinfo) &&
                            bind(pLibrary, "curl_easy_strerror", &l.easy_strerror) &&
                            bind(pLibrary, "curl_multi_init", &l.multi_init) &&
                            bind(pLibrary, "curl_multi_cleanup", &l.multi_cleanup) &&
                            bind(pLibrary, "curl_multi_add_handle", &l.multi_add_handle) &&
                            bind(pLibrary, "curl_multi_remove_handle", &l.multi_remove_handle) &&
                            bind(pLibrary, "curl_multi_perform", &l.multi_perform) &&
                            bind(pLibrary, "curl_multi_poll", &l.multi_poll) &&
                            bind(pLibrary, "curl_multi_info_read", &l.multi_info_read) &&
                            bind(pLibrary, "curl_url", &l.url) &&
                            bind(pLibrary, "curl_url_cleanup", &l.url_cleanup) &&
                            bind(pLibrary, "curl_url_set", &l.url_set) &&
                            bind(pLibrary, "curl_url_get", &l.url_get) &&
                            bind(pLibrary, "curl_url_strerror", &l.url_strerror) &&
                            bind(pLibrary, "curl_free", &l.free);
        if (!bBound) {
            s_strError = std::string("cannot load the network library: ") + kCurlLibrary +
                         " lacks a function the player needs";
            return;
        }
        // libcurl's global state is set up once per process, before the first handle.
        if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            s_strError = "cannot set up the network library";
            return;
        }
        s_pLoaded = &s_library;
    });
    if (s_pLoaded == nullptr && pError != nullptr) {
        *pError = s_strError;
    }
    return s_pLoaded;
}

} // namespace net
