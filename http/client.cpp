/*
 * Sends one HTTP request through libcurl on a multi handle paired with one easy handle.
 * Client::send takes a pair from a small shared pool, builds a Transfer that resets the easy
 * handle and configures it from the Request (URL, protocols, TLS, timeouts, redirects, body,
 * headers), then runs it until done or cancelled. After the Transfer is gone, the pair goes back
 * to the pool. libcurl callbacks feed the head to a ResponseHeadReader and the body to a string or
 * to on_data. Because no exception may cross libcurl, they record failures in the Transfer, which
 * perform turns into one Error in a fixed order of precedence.
 */
#include "http/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "http/internal/cancel_hook.hpp"
#include "http/internal/curl_api.hpp"

namespace tarmel::http {

using internal::CurlApi;

namespace {

// Idle handles kept per client; more than the widest fan-out any caller runs.
constexpr std::size_t kIdleHandles = 8;

// Each request gets its own multi handle, so Cancel can interrupt that request's poll alone
// through multi_wakeup.
struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

std::string errno_text(int e) { return std::strerror(e); }

bool is_token(std::string_view s) { return valid_header_name(s); }

bool valid_url_text(std::string_view url) {
  if (url.empty()) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The length 3 keeps the NUL in the set; a view built from the bare literal would stop at the NUL
// and hold only two bytes.
bool holds_line_break(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Codes not listed become ErrorKind::other; curl_error may still override the kind with proxy when
// the proxy's CONNECT reply failed.
ErrorKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::connect;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return ErrorKind::proxy;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return ErrorKind::tls;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return ErrorKind::transfer;
    case CURLE_READ_ERROR:
    case CURLE_SEND_FAIL_REWIND:
      return ErrorKind::body;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return ErrorKind::invalid;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::cancelled;
    default:
      return ErrorKind::other;
  }
}

// The state of one request on one pair of handles, for the callbacks.
class Transfer {
 public:
  // Holds references to the request, options and CA path, which must outlive the Transfer; libcurl
  // also reads the body text and URL straight from req_ during the transfer.
  Transfer(const CurlApi& api, Handles h, const Request& req, const ClientOptions& options,
           const std::string& ca_file)
      : api_(api), h_(h), req_(req), options_(options), ca_file_(ca_file) {}

  // Frees what setup gave libcurl and closes each opened file. FileSource objects are owned by
  // files_ because libcurl holds raw pointers to them as callback data.
  ~Transfer() {
    if (headers_) api_.slist_free_all(headers_);
    if (mime_) api_.mime_free(mime_);
    for (auto& f : files_) {
      if (f->fd >= 0) ::close(f->fd);
    }
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Nothing is sent when setup reports an error; the handle's half-made configuration is cleared
  // by easy_reset on its next use.
  json::Result<Response, Error> run() {
    if (auto e = setup()) return *std::move(e);
    return perform();
  }

 private:
  // A file streamed as the body or as a form field.
  struct FileSource {
    Transfer* transfer = nullptr;
    std::string path;
    int fd = -1;
    // Also stays -1 when fstat fails; libcurl is then given no length.
    curl_off_t size = -1;  // -1 when not a regular file
  };

  // Reports whether libcurl accepted the option. Most callers ignore it and only the URL and the
  // *_PROTOCOLS_STR options act on a refusal.
  template <class T>
  bool set(CURLoption option, T value) {
    return api_.easy_setopt(h_.easy, option, value) == CURLE_OK;
  }

  // libcurl before 7.85 knows only the bit masks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  void set_old_protocols(bool redirects) {
    set(redirects ? CURLOPT_REDIR_PROTOCOLS : CURLOPT_PROTOCOLS,
        static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  }
#pragma GCC diagnostic pop

  // easy_reset comes first because pooled handles still carry the previous request's options and
  // callback pointers. The URL and method are checked before any option is set.
  std::optional<Error> setup() {
    api_.easy_reset(h_.easy);
    if (!valid_url_text(req_.url)) return Error(ErrorKind::invalid, "invalid URL: " + req_.url);
    if (!is_token(req_.method)) return Error(ErrorKind::invalid, "invalid method: " + req_.method);
    set(CURLOPT_ERRORBUFFER, errbuf_);
    set(CURLOPT_NOSIGNAL, 1L);
    if (!set(CURLOPT_URL, req_.url.c_str())) {
      return Error(ErrorKind::invalid, "invalid URL: " + req_.url);
    }
    // An older libcurl refuses the string form, so the protocol limit falls back to the bit masks.
    if (!set(CURLOPT_PROTOCOLS_STR, "http,https")) set_old_protocols(false);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) {
      // The bundle replaces the built-in trust, directory included.
      set(CURLOPT_CAINFO, ca_file_.c_str());
      set(CURLOPT_PROXY_CAINFO, ca_file_.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
      set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    }
    // The proxy's own CONNECT reply is not the server's.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // A per-request timeout overrides the client's. A zero or negative value sets no total
    // timeout, leaving libcurl's default after the reset.
    auto total = req_.timeout.value_or(options_.timeout);
    if (total.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    if (options_.connect_timeout.count() > 0) {
      set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    }
    if (options_.follow_redirects) {
      set(CURLOPT_FOLLOWLOCATION, 1L);
      set(CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
      if (!set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")) {
        set_old_protocols(true);
      }
    }

    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    set(CURLOPT_WRITEDATA, this);

    // setup_body must run first: it sets body_set_ for the empty body of a bodiless POST, PUT or
    // PATCH, which makes has_body true here.
    if (auto err = setup_body()) return err;
    // A Form body also counts, since setup_form does not set body_set_.
    bool has_body = !std::holds_alternative<std::monostate>(req_.body) || body_set_;
    if (req_.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (has_body) {
      // CURLOPT_POST already makes the method POST. Any other method with a body, such as PUT,
      // keeps the POST body options under a custom method name.
      if (req_.method != "POST") set(CURLOPT_CUSTOMREQUEST, req_.method.c_str());
    } else if (req_.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, req_.method.c_str());
    }
    return setup_headers(has_body);
  }

  // Any invalid name or value fails the whole request before anything is sent. For example, name
  // "X-A" with value "" becomes the line "X-A;".
  std::optional<Error> setup_headers(bool has_body) {
    bool has_content_type = false, has_expect = false;
    for (const auto& h : req_.headers) {
      if (!valid_header_name(h.name)) return Error(ErrorKind::invalid, "invalid header name: " + h.name);
      if (!valid_header_value(h.value)) {
        return Error(ErrorKind::invalid, "invalid value of header " + h.name);
      }
      has_content_type |= equals_ignoring_case(h.name, "Content-Type");
      has_expect |= equals_ignoring_case(h.name, "Expect");
      // "Name;" is libcurl's way to send a header with an empty value.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      if (!append_header(line)) return Error(ErrorKind::other, "out of memory");
    }
    // Only requests with a body get these blanking headers, and only when the caller did not send
    // its own Expect or Content-Type.
    if (has_body) {
      // No 100-continue round trip (some servers never answer it, costing a second).
      if (!has_expect && !append_header("Expect:")) return Error(ErrorKind::other, "out of memory");
      // libcurl would otherwise label every POST body as a URL-encoded form.
      if (!has_content_type && !std::holds_alternative<Form>(req_.body) &&
          !append_header("Content-Type:")) {
        return Error(ErrorKind::other, "out of memory");
      }
    }
    // The list stays owned by headers_ and is freed in the destructor, after libcurl has finished
    // using it.
    if (headers_) set(CURLOPT_HTTPHEADER, headers_);
    return std::nullopt;
  }

  // On failure slist_append returns null and leaves the old list intact, so headers_ still owns
  // every earlier line.
  bool append_header(const std::string& line) {
    curl_slist* next = api_.slist_append(headers_, line.c_str());
    if (!next) return false;
    headers_ = next;
    return true;
  }

  // POSTFIELDS is not copied by libcurl. text therefore points either into req_.body or at a
  // static empty string, both of which outlive the transfer.
  std::optional<Error> setup_body() {
    static const std::string empty;
    const std::string* text = std::get_if<std::string>(&req_.body);
    // A POST, PUT or PATCH without a body says so (Content-Length: 0); without it a
    // server may wait for a body that never comes.
    if (!text && std::holds_alternative<std::monostate>(req_.body) &&
        (req_.method == "POST" || req_.method == "PUT" || req_.method == "PATCH")) {
      text = &empty;
    }
    if (text) {
      body_set_ = true;
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
      set(CURLOPT_POSTFIELDS, text->data());
    } else if (const auto* file = std::get_if<FileBody>(&req_.body)) {
      // The FileSource pointer doubles as the callback data for both reading and seeking.
      auto src = open_file(file->path);
      if (!src) return src.take_error();
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, (*src)->size);
      set(CURLOPT_READFUNCTION, &Transfer::read_file);
      set(CURLOPT_READDATA, *src);
      set(CURLOPT_SEEKFUNCTION, &Transfer::seek_file);
      set(CURLOPT_SEEKDATA, *src);
    } else if (const auto* stream = std::get_if<StreamBody>(&req_.body)) {
      // An unknown size is passed as -1, so libcurl gets no length up front.
      if (!stream->read) return Error(ErrorKind::invalid, "stream body without a reader");
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE,
          stream->size ? static_cast<curl_off_t>(*stream->size) : curl_off_t{-1});
      set(CURLOPT_READFUNCTION, &Transfer::read_stream);
      set(CURLOPT_READDATA, this);
    } else if (const auto* form = std::get_if<Form>(&req_.body)) {
      return setup_form(*form);
    }
    return std::nullopt;
  }

  // Every part is checked for CR, LF or NUL before it is added, so a bad field fails the request.
  // mime_ is freed by the destructor even when setup stops part way.
  std::optional<Error> setup_form(const Form& form) {
    mime_ = api_.mime_init(h_.easy);
    if (!mime_) return Error(ErrorKind::other, "out of memory");
    set(CURLOPT_MIME_OPTIONS, static_cast<long>(CURLMIMEOPT_FORMESCAPE));
    for (const auto& p : form.parts) {
      if (holds_line_break(p.name) || (p.filename && holds_line_break(*p.filename)) ||
          holds_line_break(p.content_type)) {
        return Error(ErrorKind::invalid, "a form field's name, file name or type holds a line break");
      }
      curl_mimepart* part = api_.mime_addpart(mime_);
      if (!part) return Error(ErrorKind::other, "out of memory");
      api_.mime_name(part, p.name.c_str());
      // A part with a path streams its file through the same read and seek callbacks as a file
      // body; otherwise it takes the bytes in p.data.
      if (!p.path.empty()) {
        auto src = open_file(p.path);
        if (!src) return src.take_error();
        api_.mime_data_cb(part, (*src)->size, &Transfer::read_file, &Transfer::seek_file, nullptr,
                          *src);
      } else {
        api_.mime_data(part, p.data.data(), p.data.size());
      }
      if (p.filename) api_.mime_filename(part, p.filename->c_str());
      std::string type = p.content_type;
      // A file field without a type is plain bytes, not whatever its extension suggests.
      if (type.empty() && p.filename) type = "application/octet-stream";
      if (!type.empty()) api_.mime_type(part, type.c_str());
    }
    set(CURLOPT_MIMEPOST, mime_);
    return std::nullopt;
  }

  // The returned pointer stays valid while files_ grows, because the vector moves only the
  // unique_ptrs and not the objects they point to.
  json::Result<FileSource*, Error> open_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error(ErrorKind::body, "open " + path + ": " + errno_text(errno));
    auto src = std::make_unique<FileSource>();
    src->transfer = this;
    src->path = path;
    src->fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) src->size = static_cast<curl_off_t>(st.st_size);
    files_.push_back(std::move(src));
    return files_.back().get();
  }

  // A zero read (end of file) ends the body. EINTR retries the read; any other error is recorded
  // and aborts the upload.
  static size_t read_file(char* buf, size_t size, size_t n, void* ud) {
    auto* src = static_cast<FileSource*>(ud);
    for (;;) {
      ssize_t got = ::read(src->fd, buf, size * n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      src->transfer->fail_locally(Error(ErrorKind::body, "read " + src->path + ": " + errno_text(errno)));
      return CURL_READFUNC_ABORT;
    }
  }

  // Lets libcurl rewind the file, for example to resend it after a redirect. An lseek failure, as
  // on a pipe, reports that the file cannot be rewound.
  static int seek_file(void* ud, curl_off_t offset, int origin) {
    auto* src = static_cast<FileSource*>(ud);
    return ::lseek(src->fd, static_cast<off_t>(offset), origin) < 0 ? CURL_SEEKFUNC_CANTSEEK
                                                                    : CURL_SEEKFUNC_OK;
  }

  // The byte count is clamped to the buffer size, so a reader reporting more than it was given
  // cannot push libcurl past the buffer. A reader's error or exception is recorded and aborts the
  // upload.
  static size_t read_stream(char* buf, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const auto& stream = std::get<StreamBody>(t->req_.body);
    try {
      auto got = stream.read(buf, size * n);
      if (!got) {
        t->fail_locally(Error(ErrorKind::body, got.error()));
        return CURL_READFUNC_ABORT;
      }
      return std::min(*got, size * n);
    } catch (const std::exception& ex) {
      t->fail_locally(Error(ErrorKind::body, std::string("body reader failed: ") + ex.what()));
    } catch (...) {
      t->fail_locally(Error(ErrorKind::body, "body reader failed"));
    }
    return CURL_READFUNC_ABORT;
  }

  // No exception may unwind through libcurl: each callback ends the transfer instead.
  static size_t on_header(char* buf, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    try {
      t->head_reader_.feed_line(std::string_view(buf, size * n));
      return size * n;
    } catch (...) {
      t->fail_locally(Error(ErrorKind::other, "out of memory reading the reply's headers"));
      return size * n == 0 ? 1 : 0;
    }
  }

  // The head goes to on_head on the first body chunk. A limit of 0 means no limit. With a limit of
  // 100 and two 60-byte chunks, received_ reaches 120 on the second, so over_limit_ becomes 100
  // and the transfer ends.
  static size_t on_write(char* buf, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t len = size * n;
    if (!t->head_delivered_ && !t->deliver_head()) return len == 0 ? 0 : CURL_WRITEFUNC_ERROR;
    const std::size_t limit = t->req_.max_body.value_or(t->options_.max_body);
    t->received_ += len;
    if (limit != 0 && t->received_ > limit) {
      t->over_limit_ = limit;  // the error is made after libcurl returns: nothing here may throw
      return len == 0 ? 0 : CURL_WRITEFUNC_ERROR;
    }
    // Without on_data the whole body is kept in body_ and returned in the Response.
    if (!t->req_.on_data) {
      try {
        t->body_.append(buf, len);
        return len;
      } catch (...) {
        t->fail_locally(Error(ErrorKind::other, "out of memory reading the reply"));
        return len == 0 ? 0 : CURL_WRITEFUNC_ERROR;
      }
    }
    try {
      // A false return from on_data stops the transfer. stopped_ marks the resulting libcurl error
      // as expected, so perform still returns the response.
      if (t->req_.on_data(std::string_view(buf, len))) return len;
      t->stopped_ = true;
    } catch (const std::exception& ex) {
      t->fail_locally(Error(ErrorKind::other, std::string("response receiver failed: ") + ex.what()));
    } catch (...) {
      t->fail_locally(Error(ErrorKind::other, "response receiver failed"));
    }
    return len == 0 ? 0 : CURL_WRITEFUNC_ERROR;
  }

  // Hands the head to on_head once; false when the reply is to stop here.
  bool deliver_head() {
    head_delivered_ = true;
    if (!head_reader_.has_status()) {
      long code = 0;
      api_.easy_getinfo(h_.easy, CURLINFO_RESPONSE_CODE, &code);
      head_reader_.feed_line("HTTP/1.1 " + std::to_string(code));
    }
    if (!req_.on_head) return true;
    try {
      if (req_.on_head(head_reader_.head())) return true;
      stopped_ = true;
    } catch (const std::exception& ex) {
      fail_locally(Error(ErrorKind::other, std::string("response receiver failed: ") + ex.what()));
    } catch (...) {
      fail_locally(Error(ErrorKind::other, "response receiver failed"));
    }
    return false;
  }

  // Only the first error is kept; later ones are usually consequences of the abort it caused.
  void fail_locally(Error e) {
    if (!local_error_) local_error_ = std::move(e);
  }

  // Called by Cancel::cancel from any thread while the Cancel's mutex is held; multi_wakeup makes
  // the pending multi_poll return at once.
  static void wake(void* multi_and_api) {
    auto* t = static_cast<Transfer*>(multi_and_api);
    t->api_.multi_wakeup(t->h_.multi);
  }

  // The Cancel is checked before the handle is added and again after each poll. The hook is
  // removed before the handle leaves the multi, so a late wake cannot reach this Transfer after it
  // returns. Errors rank as: cancelled, multi error, body over limit, callback error, libcurl
  // error, then a head error.
  json::Result<Response, Error> perform() {
    Cancel* cancel = req_.cancel.get();
    if (cancel && cancel->cancelled()) return Error(ErrorKind::cancelled, "request cancelled");
    if (api_.multi_add_handle(h_.multi, h_.easy) != CURLM_OK) {
      return Error(ErrorKind::other, "cannot start the request");
    }
    // add returns false if cancel() ran between the check above and here. The loop is then
    // skipped, but the handle is still removed below.
    bool cancelled = cancel && !internal::CancelHook::add(*cancel, this, &Transfer::wake);
    std::optional<Error> multi_error;
    CURLcode rc = CURLE_OK;
    while (!cancelled) {
      int running = 0;
      CURLMcode mc = api_.multi_perform(h_.multi, &running);
      if (mc != CURLM_OK) {
        multi_error = Error(ErrorKind::other, api_.multi_strerror(mc));
        break;
      }
      if (running == 0) break;
      // Waits at most 1000 ms, so the cancelled flag is checked at least once a second even
      // without a wakeup.
      mc = api_.multi_poll(h_.multi, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        multi_error = Error(ErrorKind::other, api_.multi_strerror(mc));
        break;
      }
      cancelled = cancel && cancel->cancelled();
    }
    int queued = 0;
    // Drains every queued message; only the DONE message for this easy handle supplies the result
    // code.
    while (CURLMsg* m = api_.multi_info_read(h_.multi, &queued)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == h_.easy) rc = m->data.result;
    }
    if (cancel) internal::CancelHook::remove(*cancel, this);
    api_.multi_remove_handle(h_.multi, h_.easy);

    // A cancelled or failed request still reports any status already read, or 0 when no status
    // line arrived.
    int status = head_reader_.has_status() ? head_reader_.head().status : 0;
    if (cancelled) return Error(ErrorKind::cancelled, "request cancelled", status);
    if (multi_error) return *std::move(multi_error);
    if (over_limit_ != 0) {
      return Error(ErrorKind::too_large, "reply body larger than " + std::to_string(over_limit_) + " bytes", status);
    }
    if (local_error_) {
      local_error_->status = status;
      return *std::move(local_error_);
    }
    // When stopped_ is set, the error comes from our own callback ending the transfer on request,
    // so it is not reported.
    if (rc != CURLE_OK && !stopped_) return curl_error(rc, status);
    // A reply with no body never calls on_write, so the head is delivered here. A failing on_head
    // is caught by the check that follows.
    if (!head_delivered_) deliver_head();
    if (local_error_) return *std::move(local_error_);
    Response r;
    static_cast<ResponseHead&>(r) = head_reader_.take();
    r.body = std::move(body_);
    r.stopped = stopped_;
    return r;
  }

  // Prefers libcurl's detailed error buffer over the generic code text and trims trailing line
  // breaks. A CONNECT reply of 300 or more means the proxy refused the tunnel, so the kind becomes
  // proxy.
  Error curl_error(CURLcode rc, int status) const {
    std::string message = errbuf_[0] ? std::string(errbuf_) : std::string(api_.easy_strerror(rc));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    ErrorKind kind = kind_of(rc);
    long connect_code = 0;
    api_.easy_getinfo(h_.easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (connect_code >= 300) kind = ErrorKind::proxy;
    return Error(kind, std::move(message), status);
  }

  const CurlApi& api_;
  Handles h_;
  const Request& req_;
  const ClientOptions& options_;
  const std::string& ca_file_;

  curl_slist* headers_ = nullptr;
  curl_mime* mime_ = nullptr;
  std::vector<std::unique_ptr<FileSource>> files_;
  // libcurl writes its message here during the transfer; it starts empty so curl_error can tell
  // whether anything was written.
  char errbuf_[CURL_ERROR_SIZE] = {};

  ResponseHeadReader head_reader_;
  bool head_delivered_ = false;
  // Counts every body byte, including those passed to on_data, so the limit applies either way.
  std::size_t received_ = 0;    // body bytes so far
  std::size_t over_limit_ = 0;  // the limit the body passed
  std::string body_;
  bool stopped_ = false;
  bool body_set_ = false;
  std::optional<Error> local_error_;
};

}  // namespace

// Idle handle pairs shared by all threads using one Client. api is remembered from take so the
// destructor can free the idle pairs.
struct Client::Pool {
  std::mutex mutex;
  std::vector<Handles> idle;
  const CurlApi* api = nullptr;

  ~Pool() {
    for (const auto& h : idle) release(h);
  }

  void release(const Handles& h) {
    if (h.multi) api->multi_cleanup(h.multi);
    if (h.easy) api->easy_cleanup(h.easy);
  }

  // Reuses the most recently returned pair. New handles are created outside the lock; if only one
  // of the two is created, release frees it before the error is returned.
  json::Result<Handles, Error> take(const CurlApi* a) {
    {
      std::lock_guard lock(mutex);
      api = a;
      if (!idle.empty()) {
        Handles h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    Handles h{a->multi_init(), a->easy_init()};
    if (!h.multi || !h.easy) {
      release(h);
      return Error(ErrorKind::unavailable, "cannot create a libcurl handle");
    }
    return h;
  }

  // Keeps at most kIdleHandles pairs; with eight already idle, a ninth returned pair is freed at
  // once.
  void give(const Handles& h) {
    std::lock_guard lock(mutex);
    if (idle.size() < kIdleHandles) {
      idle.push_back(h);
      return;
    }
    release(h);
  }
};

// A non-empty SSL_CERT_FILE becomes the CA bundle for every request and replaces the built-in
// trust; an empty value is ignored.
Client::Client(ClientOptions options) : options_(options), pool_(std::make_unique<Pool>()) {
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) ca_file_ = ca;
}

Client::~Client() = default;

// The Transfer lives in its own scope, so its header list, form and files are freed before the
// handles return to the pool, where another thread may take them.
json::Result<Response, Error> Client::send(const Request& request) const {
  auto api = internal::curl_api();
  if (!api) return api.take_error();
  auto handles = pool_->take(*api);
  if (!handles) return handles.take_error();
  json::Result<Response, Error> result = Error();
  {
    Transfer t(**api, *handles, request, options_, ca_file_);
    result = t.run();
  }
  pool_->give(*handles);
  return result;
}

}  // namespace tarmel::http
