// Request slots and their worker threads (see winhttp.h for the state rules).
//
// Each worker drives one libcurl easy handle through a private multi handle,
// waking every few milliseconds, so it can see the cancel flag and apply the
// time-out to each phase on its own: libcurl's connect time-out covers name
// resolution, connecting and the TLS handshake; after that the request fails
// when nothing moves in either direction for the time-out.
//
// What goes on the wire is what the caller gave: HTTP/1.1, the user agent
// "Vorpa2", Host, Content-Length for a body, and the caller's header lines;
// libcurl's own Accept, Expect and Content-Type are suppressed.
#include "winhttp.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <strings.h>

namespace {

// libcurl is opened at the first request, not linked: it and the twenty-odd
// libraries it needs would add milliseconds to every start of the system.
struct curl_api {
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_free) free;
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
};
curl_api cu;  // filled once by open_curl

template <class Fn>
bool load(void* lib, const char* name, Fn* fn) {
  *fn = (Fn)dlsym(lib, name);
  return *fn != nullptr;
}

// True when libcurl opened with every function here and its global set-up ran.
bool open_curl() {
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  curl_api c{};
  if (!lib || !(true
      && load(lib, "curl_easy_cleanup", &c.easy_cleanup)
      && load(lib, "curl_easy_getinfo", &c.easy_getinfo)
      && load(lib, "curl_easy_init", &c.easy_init)
      && load(lib, "curl_easy_setopt", &c.easy_setopt)
      && load(lib, "curl_easy_strerror", &c.easy_strerror)
      && load(lib, "curl_free", &c.free)
      && load(lib, "curl_global_init", &c.global_init)
      && load(lib, "curl_multi_add_handle", &c.multi_add_handle)
      && load(lib, "curl_multi_cleanup", &c.multi_cleanup)
      && load(lib, "curl_multi_info_read", &c.multi_info_read)
      && load(lib, "curl_multi_init", &c.multi_init)
      && load(lib, "curl_multi_perform", &c.multi_perform)
      && load(lib, "curl_multi_poll", &c.multi_poll)
      && load(lib, "curl_multi_remove_handle", &c.multi_remove_handle)
      && load(lib, "curl_slist_append", &c.slist_append)
      && load(lib, "curl_slist_free_all", &c.slist_free_all)
      && load(lib, "curl_url", &c.url)
      && load(lib, "curl_url_cleanup", &c.url_cleanup)
      && load(lib, "curl_url_get", &c.url_get)
      && load(lib, "curl_url_set", &c.url_set)
      )) {
    if (lib) dlclose(lib);
    return false;
  }
  cu = c;
  return cu.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

constexpr size_t FIRST_CAPACITY = 64 * 1024;  // response buffer, bytes
constexpr size_t MAX_HOST = 256;              // characters
constexpr size_t MAX_PATH = 2048;             // characters
constexpr long WAKE_MS = 10;                  // worker's poll interval
constexpr int64_t MIN_PROGRESS = 1024;        // bytes that count as progress for the time-out
constexpr int MAX_REDIRECTS = 10;
// Response headers longer than this fail the request (libcurl's own limits,
// 100 KB a line and 300 KB in all, report it as a drop or as out of memory).
constexpr int64_t MAX_RESPONSE_HEADERS = 256 * 1024;

struct winhttp_slot {
  std::atomic<int> state{WINHTTP_FREE};
  std::atomic<int> cancel{0};
  std::mutex handle_lock;  // hands `thread` to a worker that frees its own slot
  std::thread thread;
  std::string method, url, headers, ca_file;
  FILE* into = nullptr;  // where the body goes, when not to memory
  char* body = nullptr;  // private copy of the request body
  size_t body_len = 0;
  bool has_body = false;
  bool body_failed = false;  // the copy could not be allocated
  int32_t timeout_ms = 0;
  int status = 0;
  char* response = nullptr;
  size_t response_len = 0, capacity = 0;
  std::atomic<int64_t> received{0};
  std::atomic<int64_t> content_length{-1};
  char content_type[128] = {};
  char error[256] = {};
};

winhttp_slot slots[WINHTTP_SLOTS];
std::atomic<size_t> alloc_limit{0};
std::atomic<size_t> memory_body_limit{WINHTTP_MAX_MEMORY_BODY};
std::atomic<bool> fail_next_thread{false};
std::once_flag curl_ready;

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The one allocator of body blocks (see winhttp_test_alloc_limit).
void* body_alloc(void* old, size_t n) {
  size_t limit = alloc_limit.load(std::memory_order_relaxed);
  if (limit && n > limit) return nullptr;
  return realloc(old, n);
}

// Releases the heap blocks and zeroes the slot; state goes to free last.
void slot_free(winhttp_slot* s) {
  if (s->into) fclose(s->into);
  s->into = nullptr;
  free(s->body);
  free(s->response);
  s->body = s->response = nullptr;
  for (std::string* t : {&s->method, &s->url, &s->headers, &s->ca_file}) {
    t->clear();
    t->shrink_to_fit();
  }
  s->body_len = s->response_len = s->capacity = 0;
  s->has_body = s->body_failed = false;
  s->timeout_ms = s->status = 0;
  s->received.store(0, std::memory_order_relaxed);
  s->content_length.store(-1, std::memory_order_relaxed);
  s->content_type[0] = s->error[0] = 0;
  s->cancel.store(0, std::memory_order_relaxed);
  s->state.store(WINHTTP_FREE, std::memory_order_release);
}

void set_error(winhttp_slot* s, const char* stage, unsigned long code) {
  winhttp_error_text(s->error, sizeof s->error, stage, code);
}

void set_error_text(winhttp_slot* s, const char* stage, const char* text) {
  snprintf(s->error, sizeof s->error, "%s: %s", stage, text);
}

// ---------------------------------------------------------------------------
// URL splitting
// ---------------------------------------------------------------------------

// Percent-encodes what cannot stand in a URL: controls, spaces and DEL
// anywhere, and bytes past ASCII after the host part. A CR or LF given in a
// URL so never reaches the request line.
std::string quote_url(std::string_view url) {
  static const char hex[] = "0123456789ABCDEF";
  size_t scheme_end = url.find("://");
  size_t path_start = scheme_end == std::string_view::npos ? 0 : url.find('/', scheme_end + 3);
  std::string out;
  for (size_t i = 0; i < url.size(); i++) {
    unsigned char c = (unsigned char)url[i];
    bool in_path = path_start != std::string_view::npos && i >= path_start;
    if (c <= 0x20 || c == 0x7f || (c >= 0x80 && in_path)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += (char)c;
    }
  }
  return out;
}

struct curl_url_ref {
  CURLU* u = cu.url();
  ~curl_url_ref() { cu.url_cleanup(u); }
};

std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* v = nullptr;
  if (cu.url_get(u, part, &v, flags) != CURLUE_OK || !v) return std::string();
  std::string s(v);
  cu.free(v);
  return s;
}

// Where one hop of a request goes.
struct target {
  std::string url;   // what libcurl fetches; empty when the URL was refused
  std::string host;  // lower case
  std::string port;  // the default port of the scheme when the URL names none
  bool https = false;
};

// Splits the URL into scheme, host, port and path, the query kept whole.
// A refused URL leaves target.url empty with the error set.
target split_url(winhttp_slot* s, std::string_view url) {
  target t;
  curl_url_ref ref;
  std::string quoted = quote_url(url);
  if (!ref.u || cu.url_set(ref.u, CURLUPART_URL, quoted.c_str(), 0) != CURLUE_OK) {
    set_error(s, "bad url", WINHTTP_ERR_INVALID_URL);
    return t;
  }
  std::string scheme = url_part(ref.u, CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    set_error(s, "bad url", WINHTTP_ERR_UNRECOGNIZED_SCHEME);
    return t;
  }
  std::string host = url_part(ref.u, CURLUPART_HOST);
  std::string path = url_part(ref.u, CURLUPART_PATH);
  if (host.empty() || host.size() > MAX_HOST || path.size() > MAX_PATH) {
    set_error(s, "bad url", WINHTTP_ERR_INVALID_URL);
    return t;
  }
  cu.url_set(ref.u, CURLUPART_FRAGMENT, nullptr, 0);
  for (char& c : host) c = (char)tolower((unsigned char)c);
  t.host = host;
  t.port = url_part(ref.u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  t.https = scheme == "https";
  t.url = url_part(ref.u, CURLUPART_URL);
  return t;
}

// ---------------------------------------------------------------------------
// The transfer
// ---------------------------------------------------------------------------

// What one hop sends: redirects may change the method, drop the body and drop
// the caller's headers.
struct hop {
  std::string method;
  bool body = false;     // send the slot's body
  bool headers = true;   // send the caller's header lines
};

// One hop's libcurl state, on its worker's stack.
struct transfer {
  winhttp_slot* s;
  const hop* h = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  const char* phase = "send";  // stage named by a failure: send, response, body
  const char* credited_phase = "send";
  bool body_oom = false;
  bool too_big = false;        // the body would not fit the memory limit
  bool headers_too_long = false;
  bool write_failed = false;   // writing the `into` file failed (errno in write_errno)
  int write_errno = 0;
  bool redirect = false;       // the response being read is a redirect to follow
  bool reached_https = false;  // the chain so far went through https
  int64_t header_length = -1;  // Content-Length of the response being read
  int64_t header_bytes = 0;    // response header bytes so far
  int64_t credited_at = 0;     // ms of the last progress; 0 until the request is on its way
  int64_t credited_bytes = 0;  // bytes moved (both ways) at that moment

  ~transfer() {
    if (multi && easy) cu.multi_remove_handle(multi, easy);
    if (easy) cu.easy_cleanup(easy);
    if (multi) cu.multi_cleanup(multi);
    cu.slist_free_all(header_list);
  }
};

bool has_prefix_nocase(std::string_view line, const char* name) {
  size_t n = strlen(name);
  return line.size() >= n && strncasecmp(line.data(), name, n) == 0;
}

bool is_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  transfer* t = (transfer*)user;
  std::string_view line(data, size * n);
  t->header_bytes += (int64_t)line.size();
  if (t->header_bytes > MAX_RESPONSE_HEADERS) {
    t->headers_too_long = true;
    return 0;
  }
  if (has_prefix_nocase(line, "HTTP/")) {  // a new response (after 1xx)
    t->phase = "response";
    t->header_length = -1;
    t->redirect = false;
  } else if (has_prefix_nocase(line, "content-length:")) {
    t->header_length = strtoll(std::string(line.substr(15)).c_str(), nullptr, 10);
  } else if (has_prefix_nocase(line, "location:")) {
    long code = 0;
    cu.easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    t->redirect = is_redirect(code);
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    cu.easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t->phase = "body";
      char* where = nullptr;
      if (t->redirect && t->reached_https &&
          cu.easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &where) == CURLE_OK && where &&
          strncasecmp(where, "https:", 6) != 0)
        t->redirect = false;  // not followed: this is the response
      if (t->redirect) return size * n;  // its body is dropped; the next hop reports
      t->s->content_length.store(t->header_length, std::memory_order_relaxed);
      if (!t->s->into && t->header_length > (int64_t)memory_body_limit.load()) {
        t->too_big = true;
        return 0;
      }
    }
  }
  return size * n;
}

// Grows the response buffer: 64 KiB first, then doubling until the data fits.
bool reserve(winhttp_slot* s, size_t need) {
  if (need <= s->capacity) return true;
  size_t cap = s->capacity ? s->capacity : FIRST_CAPACITY;
  while (cap < need) cap *= 2;
  char* p = (char*)body_alloc(s->response, cap);
  if (!p) return false;
  s->response = p;
  s->capacity = cap;
  return true;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  transfer* t = (transfer*)user;
  winhttp_slot* s = t->s;
  size_t len = size * n;
  if (s->cancel.load(std::memory_order_relaxed)) return CURL_WRITEFUNC_ERROR;
  if (t->redirect) return len;
  if (s->into) {
    if (fwrite(data, 1, len, s->into) != len) {
      t->write_failed = true, t->write_errno = errno;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    if (s->response_len + len > memory_body_limit.load(std::memory_order_relaxed)) {
      // As when the Content-Length says so: no part of it is held.
      t->too_big = true;
      free(s->response);
      s->response = nullptr;
      s->response_len = s->capacity = 0;
      return CURL_WRITEFUNC_ERROR;
    }
    if (!reserve(s, s->response_len + len)) {
      t->body_oom = true;
      return CURL_WRITEFUNC_ERROR;
    }
    memcpy(s->response + s->response_len, data, len);
    s->response_len += len;
  }
  s->received.fetch_add((int64_t)len, std::memory_order_relaxed);
  return len;
}

// The caller's header lines (unless a redirect dropped them), plus removals of
// libcurl's own Accept, Expect and Content-Type when the caller did not give them.
bool build_headers(transfer* t) {
  bool accept = false, expect = false, type = false;
  std::string_view all = t->h->headers ? std::string_view(t->s->headers) : std::string_view();
  while (!all.empty()) {
    size_t end = all.find('\n');
    std::string_view line = all.substr(0, end);
    all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    accept |= has_prefix_nocase(line, "accept:");
    expect |= has_prefix_nocase(line, "expect:");
    type |= has_prefix_nocase(line, "content-type:");
    std::string h(line);
    // libcurl reads "Name:" as "remove Name"; "Name;" sends it empty.
    size_t colon = h.find(':');
    if (colon != std::string::npos && h.find_first_not_of(" \t", colon + 1) == std::string::npos)
      h = h.substr(0, colon) + ";";
    curl_slist* l = cu.slist_append(t->header_list, h.c_str());
    if (!l) return false;
    t->header_list = l;
  }
  for (auto [given, removal] : {std::pair{accept, "Accept:"}, {expect, "Expect:"}, {type, "Content-Type:"}}) {
    if (given) continue;
    curl_slist* l = cu.slist_append(t->header_list, removal);
    if (!l) return false;
    t->header_list = l;
  }
  return true;
}

bool set_options(transfer* t, const std::string& url) {
  winhttp_slot* s = t->s;
  CURL* e = t->easy;
  const hop& h = *t->h;
  bool ok = cu.easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
  cu.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  cu.easy_setopt(e, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
  cu.easy_setopt(e, CURLOPT_USERAGENT, "Vorpa2");
  cu.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  cu.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // run_request follows them
  if (s->timeout_ms > 0) cu.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, (long)s->timeout_ms);
  cu.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  cu.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s->ca_file.empty()) ok &= cu.easy_setopt(e, CURLOPT_CAINFO, s->ca_file.c_str()) == CURLE_OK;
  cu.easy_setopt(e, CURLOPT_CUSTOMREQUEST, h.method.c_str());
  if (h.method == "HEAD") {
    cu.easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (h.body || h.method != "GET") {
    // WinHTTP sends a Content-Length (0 without a body) for every method but GET.
    cu.easy_setopt(e, CURLOPT_POSTFIELDS, h.body ? s->body : "");
    cu.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)(h.body ? s->body_len : 0));
  }
  cu.easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  cu.easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  cu.easy_setopt(e, CURLOPT_HEADERDATA, t);
  cu.easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  cu.easy_setopt(e, CURLOPT_WRITEDATA, t);
  return ok;
}

// The time-out once the request is on its way. Progress is a new phase or
// MIN_PROGRESS bytes moved either way; a stretch of the time-out without it
// fails the request, so a server that trickles a byte now and then cannot
// hold it open for ever.
bool timed_out(transfer* t) {
  curl_off_t up = 0, down = 0;
  cu.easy_getinfo(t->easy, CURLINFO_SIZE_UPLOAD_T, &up);
  cu.easy_getinfo(t->easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
  if (strcmp(t->phase, "send") == 0 && (size_t)up >= (t->h->body ? t->s->body_len : 0) &&
      t->credited_at)
    t->phase = "response";
  int64_t moved = (int64_t)up + (int64_t)down + t->header_bytes;
  if (t->credited_at == 0) {
    curl_off_t pre = 0;
    cu.easy_getinfo(t->easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
    if (pre > 0) t->credited_at = now_ms(), t->credited_bytes = moved;
    return false;
  }
  if (strcmp(t->phase, t->credited_phase) != 0 || moved - t->credited_bytes >= MIN_PROGRESS) {
    t->credited_phase = t->phase;
    t->credited_at = now_ms(), t->credited_bytes = moved;
  }
  return t->s->timeout_ms > 0 && now_ms() - t->credited_at >= t->s->timeout_ms;
}

// Turns libcurl's outcome into the stage and text of a WinHTTP failure.
void report(transfer* t, CURLcode rc) {
  winhttp_slot* s = t->s;
  // A header line past libcurl's limit comes back as out of memory while the
  // headers are still arriving.
  bool in_headers = strcmp(t->phase, "response") == 0 && t->header_bytes > 0;
  if (rc != CURLE_OK && (t->headers_too_long || (in_headers && rc == CURLE_OUT_OF_MEMORY)))
    return set_error_text(s, "response", "the headers are too long");
  switch (rc) {
    case CURLE_OK:
      return;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return set_error(s, "send", WINHTTP_ERR_NAME_NOT_RESOLVED);
    case CURLE_COULDNT_CONNECT:
      return set_error(s, "send", WINHTTP_ERR_CANNOT_CONNECT);
    case CURLE_OPERATION_TIMEDOUT:
      return set_error(s, t->phase, WINHTTP_ERR_TIMEOUT);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return set_error(s, "send", WINHTTP_ERR_SECURE_FAILURE);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return set_error(s, t->phase, WINHTTP_ERR_CONNECTION_ERROR);
    case CURLE_WRITE_ERROR:
      if (t->too_big) return (void)snprintf(s->error, sizeof s->error, "body too big for memory: use into=");
      if (t->body_oom) return set_error_text(s, "body", "out of memory");
      if (t->write_failed) {
        char text[160];
        snprintf(text, sizeof text, "could not write the file (%s)", strerror(t->write_errno));
        return set_error_text(s, "body", text);
      }
      break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // also a reply that is not HTTP at all
      return set_error(s, t->phase, WINHTTP_ERR_INVALID_SERVER_RESPONSE);
    default:
      break;
  }
  set_error_text(s, t->phase, cu.easy_strerror(rc));
}

// Runs the transfer until it ends, fails, times out or is cancelled.
// False when the request is over (failed, timed out or cancelled).
bool perform(transfer* t) {
  cu.multi_add_handle(t->multi, t->easy);
  int running = 1;
  while (running) {
    if (t->s->cancel.load(std::memory_order_relaxed)) return false;  // ends with what arrived
    if (cu.multi_perform(t->multi, &running) != CURLM_OK) break;
    if (!running) break;
    if (timed_out(t)) {
      set_error(t->s, t->phase, WINHTTP_ERR_TIMEOUT);
      return false;
    }
    cu.multi_poll(t->multi, nullptr, 0, WAKE_MS, nullptr);
  }
  int left = 0;
  CURLcode rc = CURLE_OK;
  while (CURLMsg* m = cu.multi_info_read(t->multi, &left))
    if (m->msg == CURLMSG_DONE) rc = m->data.result;
  if (t->s->cancel.load(std::memory_order_relaxed)) return false;
  FILE* f = t->s->into;
  if (f && rc == CURLE_OK && !t->redirect && (fflush(f) != 0 || ferror(f)))
    t->write_failed = true, t->write_errno = errno, rc = CURLE_WRITE_ERROR;
  report(t, rc);
  return rc == CURLE_OK;
}

void collect_response(transfer* t) {
  winhttp_slot* s = t->s;
  long code = 0;
  cu.easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  s->status = (int)code;
  char* type = nullptr;
  cu.easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type);
  s->content_type[0] = 0;
  if (type) snprintf(s->content_type, sizeof s->content_type, "%s", type);
}

// The redirect the finished hop asks for, when it is one to follow. The rules:
// a chain that reached https never goes back to plain http (the redirect
// itself is then the response); a 303, and a 301 or 302 of a POST, go on as a
// GET without the body; on a change of host or port the caller's headers
// stay behind, as they may hold keys meant for the first host only.
bool next_hop(transfer* t, const target& from, bool reached_https, target* to, hop* h) {
  long code = 0;
  cu.easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  char* where = nullptr;
  cu.easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &where);
  if (!is_redirect(code) || !where || !*where) return false;
  target next = split_url(t->s, where);
  if (next.url.empty()) return false;  // the error is set
  if (reached_https && !next.https) return false;
  if (code == 303 ? h->method != "HEAD" : code < 303 && h->method == "POST") {
    h->method = "GET";
    h->body = false;
  }
  if (next.host != from.host || next.port != from.port) h->headers = false;
  *to = std::move(next);
  return true;
}

void reset_response(winhttp_slot* s) {
  s->response_len = 0;
  s->status = 0;
  s->received.store(0, std::memory_order_relaxed);
  s->content_length.store(-1, std::memory_order_relaxed);
}

void run_request(winhttp_slot* s) {
  target at = split_url(s, s->url);
  if (at.url.empty()) return;
  hop h{s->method, s->has_body, true};
  bool reached_https = at.https;
  for (int hops = 0;; hops++) {
    transfer t{s, &h};
    t.reached_https = reached_https;
    t.easy = cu.easy_init();
    t.multi = cu.multi_init();
    if (!t.easy || !t.multi || !build_headers(&t) || !set_options(&t, at.url))
      return set_error_text(s, "open", "out of memory");
    if (h.body && s->body_failed) return set_error_text(s, "send", "out of memory");
    bool whole = perform(&t);
    collect_response(&t);
    if (!whole || !t.redirect) return;
    target next;
    if (!next_hop(&t, at, reached_https, &next, &h)) return;
    if (hops == MAX_REDIRECTS) return set_error_text(s, "response", "too many redirects");
    reset_response(s);
    at = std::move(next);
    reached_https |= at.https;
  }
}

void worker(winhttp_slot* s) {
  run_request(s);
  int expected = WINHTTP_RUNNING;
  if (s->state.compare_exchange_strong(expected, WINHTTP_DONE, std::memory_order_acq_rel))
    return;
  // Cancelled while running: nobody will poll, so the worker frees its slot,
  // taking its own thread handle out first (unless shutdown holds it to join).
  std::thread self;
  {
    std::lock_guard<std::mutex> g(s->handle_lock);
    self = std::move(s->thread);
  }
  if (self.joinable()) self.detach();
  slot_free(s);
}

winhttp_slot* slot_in_use(int id) {
  if (id < 0 || id >= WINHTTP_SLOTS) return nullptr;
  winhttp_slot* s = &slots[id];
  return s->state.load(std::memory_order_acquire) == WINHTTP_FREE ? nullptr : s;
}

// Waits for a worker that has nothing left but to return, then frees its slot.
void join_and_free(winhttp_slot* s) {
  if (s->thread.joinable()) s->thread.join();
  slot_free(s);
}

}  // namespace

winhttp_result::~winhttp_result() { free(body); }

void winhttp_error_text(char* out, size_t size, const char* stage, unsigned long code) {
  static const struct {
    unsigned long code;
    const char* text;
  } texts[] = {
      {WINHTTP_ERR_CANNOT_CONNECT, "could not connect"},
      {WINHTTP_ERR_CONNECTION_ERROR, "the connection dropped"},
      {WINHTTP_ERR_SECURE_FAILURE, "the server's certificate was not accepted"},
      {WINHTTP_ERR_NAME_NOT_RESOLVED, "could not find the server"},
      {WINHTTP_ERR_OPERATION_CANCELLED, "cancelled"},
      {WINHTTP_ERR_TIMEOUT, "timed out"},
  };
  for (const auto& t : texts)
    if (t.code == code) {
      snprintf(out, size, "%s: %s", stage, t.text);
      return;
    }
  snprintf(out, size, "%s: winhttp error %lu", stage, code);
}

namespace {

bool bad_text_char(char c) { return c == '\r' || c == '\n' || c == 0; }

}  // namespace

const char* winhttp_bad_request(const winhttp_request* req) {
  for (char c : req->method)
    if (bad_text_char(c)) return "the method holds a CR, LF or NUL";
  std::string_view all = req->headers;
  while (!all.empty()) {
    size_t end = all.find("\r\n");
    std::string_view line = all.substr(0, end);
    all = end == std::string_view::npos ? std::string_view() : all.substr(end + 2);
    for (char c : line)
      if (bad_text_char(c)) return "a header name or value holds a CR, LF or NUL";
    // A line without a name would continue the one before it.
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || line.find(':') == 0 ||
        line.find(':') == std::string_view::npos)
      return "header lines must read \"Name: value\"";
  }
  return nullptr;
}

int winhttp_start(const winhttp_request* req) {
  auto refuse = [req](int code) {
    if (req->into) fclose(req->into);
    return code;
  };
  if (winhttp_bad_request(req)) return refuse(-EINVAL);
  static bool have_curl = false;
  std::call_once(curl_ready, [] { have_curl = open_curl(); });
  if (!have_curl) return refuse(-ELIBACC);
  winhttp_slot* s = nullptr;
  int id = 0;
  for (; id < WINHTTP_SLOTS; id++)
    if (slots[id].state.load(std::memory_order_acquire) == WINHTTP_FREE) {
      s = &slots[id];
      break;
    }
  if (!s) return refuse(-EBUSY);
  s->method = req->method;
  s->url = req->url;
  s->headers = req->headers;
  s->ca_file = req->ca_file;
  s->into = req->into;
  if (req->body) {
    s->has_body = true;
    s->body = (char*)body_alloc(nullptr, req->body_len ? req->body_len : 1);
    if (s->body) {
      memcpy(s->body, req->body, req->body_len);
      s->body_len = req->body_len;
    } else {
      s->body_failed = true;  // the worker fails the request before sending
    }
  }
  s->timeout_ms = req->timeout_ms;
  s->content_length.store(-1, std::memory_order_relaxed);
  s->state.store(WINHTTP_RUNNING, std::memory_order_release);
  try {
    if (fail_next_thread.exchange(false)) throw std::system_error(EAGAIN, std::generic_category());
    std::lock_guard<std::mutex> g(s->handle_lock);
    s->thread = std::thread(worker, s);
  } catch (const std::exception&) {
    slot_free(s);
    return -ENOMEM;
  }
  return id;
}

int winhttp_poll(int id, winhttp_result* out) {
  winhttp_slot* s = slot_in_use(id);
  if (!s) return -1;
  if (s->state.load(std::memory_order_acquire) != WINHTTP_DONE) return 0;
  if (s->thread.joinable()) s->thread.join();
  out->status = s->status;
  memcpy(out->content_type, s->content_type, sizeof out->content_type);
  out->content_length = s->content_length.load(std::memory_order_relaxed);
  free(out->body);
  out->body = s->response;
  out->body_len = s->response_len;
  s->response = nullptr;
  memcpy(out->error, s->error, sizeof out->error);
  slot_free(s);
  return 1;
}

bool winhttp_progress(int id, int64_t* received, int64_t* content_length) {
  winhttp_slot* s = slot_in_use(id);
  if (!s) return false;
  *received = s->received.load(std::memory_order_relaxed);
  *content_length = s->content_length.load(std::memory_order_relaxed);
  return true;
}

void winhttp_cancel(int id) {
  winhttp_slot* s = slot_in_use(id);
  if (!s) return;
  s->cancel.store(1, std::memory_order_relaxed);
  int expected = WINHTTP_RUNNING;
  if (s->state.compare_exchange_strong(expected, WINHTTP_CANCELLED, std::memory_order_acq_rel))
    return;  // the worker frees it
  if (expected == WINHTTP_DONE) join_and_free(s);
}

int winhttp_slot_state(int id) {
  if (id < 0 || id >= WINHTTP_SLOTS) return WINHTTP_FREE;
  return slots[id].state.load(std::memory_order_acquire);
}

void winhttp_shutdown() {
  for (winhttp_slot& s : slots) s.cancel.store(1, std::memory_order_relaxed);
  for (winhttp_slot& s : slots) {
    std::thread t;
    {
      std::lock_guard<std::mutex> g(s.handle_lock);
      t = std::move(s.thread);
    }
    if (t.joinable()) t.join();
    // A cancelled worker that took its own handle first frees the slot itself,
    // which it has done once the state is free.
    while (s.state.load(std::memory_order_acquire) == WINHTTP_CANCELLED)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (s.state.load(std::memory_order_acquire) != WINHTTP_FREE) slot_free(&s);
    s.cancel.store(0, std::memory_order_relaxed);
  }
}

// Threads still joinable when the table is destroyed would end the program
// with std::terminate; the interpreter's exit normally got here first.
static struct shutdown_at_exit {
  ~shutdown_at_exit() { winhttp_shutdown(); }
} shutdown_guard;

void winhttp_test_alloc_limit(size_t limit) { alloc_limit.store(limit); }

void winhttp_test_memory_body_limit(size_t limit) {
  memory_body_limit.store(limit ? limit : WINHTTP_MAX_MEMORY_BODY);
}

void winhttp_test_fail_next_thread() { fail_next_thread.store(true); }
