/*
 * Loads libcurl at run time with dlopen and fills a CurlApi table of function pointers through
 * dlsym. load_curl tries each candidate name in turn. It rejects a library that fails to open,
 * lacks any symbol, or is older than the minimum version, and reports only the first reason it
 * met. curl_api wraps this in a once-only initialisation that also runs curl_global_init, then
 * returns either the cached table or the cached error on every later call.
 */
#include "http/internal/curl_api.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace tarmel::http::internal {

namespace {

// Only the first missing symbol is recorded, so the message names a single function.
template <class F>
bool resolve(void* lib, const char* symbol, F& out, std::string& missing) {
  out = reinterpret_cast<F>(dlsym(lib, symbol));
  if (!out && missing.empty()) missing = symbol;
  return out != nullptr;
}

// Using &= instead of && makes every symbol get looked up even after one fails; `missing` still
// holds the first that failed.
bool resolve_all(void* lib, CurlApi& api, std::string& missing) {
  bool ok = true;
  ok &= resolve(lib, "curl_global_init", api.global_init, missing);
  ok &= resolve(lib, "curl_version_info", api.version_info, missing);
  ok &= resolve(lib, "curl_easy_init", api.easy_init, missing);
  ok &= resolve(lib, "curl_easy_setopt", api.easy_setopt, missing);
  ok &= resolve(lib, "curl_easy_getinfo", api.easy_getinfo, missing);
  ok &= resolve(lib, "curl_easy_reset", api.easy_reset, missing);
  ok &= resolve(lib, "curl_easy_cleanup", api.easy_cleanup, missing);
  ok &= resolve(lib, "curl_easy_strerror", api.easy_strerror, missing);
  ok &= resolve(lib, "curl_slist_append", api.slist_append, missing);
  ok &= resolve(lib, "curl_slist_free_all", api.slist_free_all, missing);
  ok &= resolve(lib, "curl_multi_init", api.multi_init, missing);
  ok &= resolve(lib, "curl_multi_add_handle", api.multi_add_handle, missing);
  ok &= resolve(lib, "curl_multi_remove_handle", api.multi_remove_handle, missing);
  ok &= resolve(lib, "curl_multi_perform", api.multi_perform, missing);
  ok &= resolve(lib, "curl_multi_poll", api.multi_poll, missing);
  ok &= resolve(lib, "curl_multi_wakeup", api.multi_wakeup, missing);
  ok &= resolve(lib, "curl_multi_info_read", api.multi_info_read, missing);
  ok &= resolve(lib, "curl_multi_cleanup", api.multi_cleanup, missing);
  ok &= resolve(lib, "curl_multi_strerror", api.multi_strerror, missing);
  ok &= resolve(lib, "curl_mime_init", api.mime_init, missing);
  ok &= resolve(lib, "curl_mime_addpart", api.mime_addpart, missing);
  ok &= resolve(lib, "curl_mime_name", api.mime_name, missing);
  ok &= resolve(lib, "curl_mime_filename", api.mime_filename, missing);
  ok &= resolve(lib, "curl_mime_type", api.mime_type, missing);
  ok &= resolve(lib, "curl_mime_data", api.mime_data, missing);
  ok &= resolve(lib, "curl_mime_data_cb", api.mime_data_cb, missing);
  ok &= resolve(lib, "curl_mime_free", api.mime_free, missing);
  return ok;
}

// Packs the version in the same layout as version_num, major << 16 | minor << 8 | patch, so this
// value is 7.81.0 and can be compared directly.
constexpr unsigned kMinimumVersion = (7u << 16) | (81u << 8);

}  // namespace

// The arrays are static, so the returned span stays valid after the call.
std::span<const char* const> default_curl_names() {
#if defined(__APPLE__)
  static constexpr const char* names[] = {"libcurl.4.dylib", "/usr/lib/libcurl.4.dylib"};
#else
  static constexpr const char* names[] = {"libcurl.so.4"};
#endif
  return names;
}

json::Result<CurlApi, Error> load_curl(std::span<const char* const> names) {
  std::string why;
  for (const char* name : names) {
    // RTLD_NOW resolves all of the library's symbols at load time, and RTLD_LOCAL keeps them out
    // of the global symbol namespace.
    void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* e = dlerror();
      // Only the first failure is kept. If dlerror returns null, the library name stands in as the
      // reason.
      if (why.empty()) why = e ? e : name;
      continue;
    }
    CurlApi api;
    std::string missing;
    if (!resolve_all(lib, api, missing)) {
      // A rejected library is closed before the next name is tried.
      dlclose(lib);
      if (why.empty()) why = std::string(name) + " lacks " + missing;
      continue;
    }
    const curl_version_info_data* v = api.version_info(CURLVERSION_NOW);
    if (!v || v->version_num < kMinimumVersion) {
      dlclose(lib);
      if (why.empty()) {
        why = std::string(name) + " is libcurl " + (v && v->version ? v->version : "?") +
              ", 7.81.0 or newer is needed";
      }
      continue;
    }
    // The handle is never passed to dlclose, so the returned pointers stay valid for the life of
    // the process.
    return api;  // stays loaded: its TLS library registers exit handlers
  }
  return Error(ErrorKind::unavailable, "cannot load libcurl: " + why);
}

json::Result<const CurlApi*, Error> curl_api() {
  static std::once_flag once;
  static CurlApi api;
  static Error failure;
  static bool loaded = false;
  // call_once makes concurrent first callers wait while a single load and global_init run.
  std::call_once(once, [] {
    auto r = load_curl(default_curl_names());
    if (!r) {
      failure = r.take_error();
      return;
    }
    api = *r;
    CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
      failure = Error(ErrorKind::unavailable,
                      std::string("cannot initialise libcurl: ") + api.easy_strerror(rc));
      return;
    }
    loaded = true;
  });
  // A failure is permanent: later calls return the same error without trying again.
  if (!loaded) return failure;
  return &api;
}

}  // namespace tarmel::http::internal
