#pragma once

// libcurl is loaded on first use, not linked: a program that never makes a request
// pays nothing for it (libcurl with its TLS and protocol libraries costs several
// milliseconds and megabytes at start-up). Only the headers are used at build time.

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <span>

#include "http/error.hpp"
#include "json/error.hpp"

namespace tarmel::http::internal {

struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
  decltype(&::curl_mime_init) mime_init = nullptr;
  decltype(&::curl_mime_addpart) mime_addpart = nullptr;
  decltype(&::curl_mime_name) mime_name = nullptr;
  decltype(&::curl_mime_filename) mime_filename = nullptr;
  decltype(&::curl_mime_type) mime_type = nullptr;
  decltype(&::curl_mime_data) mime_data = nullptr;
  decltype(&::curl_mime_data_cb) mime_data_cb = nullptr;
  decltype(&::curl_mime_free) mime_free = nullptr;
};

// The shared library names tried in order.
std::span<const char* const> default_curl_names();

// Opens the first of `names` that loads and resolves every function; it must be libcurl
// 7.81 or newer (backslash escapes in form names). Fails with ErrorKind::unavailable.
// Each successful call keeps its library loaded for the life of the process.
json::Result<CurlApi, Error> load_curl(std::span<const char* const> names);

// The process's libcurl, loaded and globally initialised once, on the first call.
json::Result<const CurlApi*, Error> curl_api();

}  // namespace tarmel::http::internal
