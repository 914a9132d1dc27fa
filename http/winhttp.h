// Non-blocking HTTP requests: a static table of 16 request slots, one worker
// thread per request, libcurl underneath. No Python in here.
//
// A slot's state is the only field both the caller's thread and a worker
// change, always by compare-and-swap once the worker exists:
//   free -> running (start) -> done (worker ends) -> free (poll or cancel)
//   running -> cancelled (cancel) -> free (the worker frees its own slot)
// Exactly one of the worker's and the canceller's swaps succeeds, so a slot is
// freed exactly once, and never while its worker still touches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

constexpr int WINHTTP_SLOTS = 16;

enum winhttp_state {
  WINHTTP_FREE = 0,
  WINHTTP_RUNNING = 1,
  WINHTTP_DONE = 2,       // result ready, not yet polled
  WINHTTP_CANCELLED = 3,  // cancelled while running; the worker frees it
};

// What `winhttp_start` copies into a slot; nothing is kept after the call.
struct winhttp_request {
  std::string_view method;
  std::string_view url;
  std::string_view headers;  // "Name: value\r\n" lines; empty for none
  const void* body;          // null for no body
  size_t body_len;           // bytes
  int32_t timeout_ms;        // each phase (connect, send, receive); <= 0 waits forever
  std::string_view ca_file;  // CA bundle that replaces the system's; empty for the system's
  FILE* into;                // the body is written here as it arrives (null keeps it in
                             // memory); winhttp_start takes it over, and closes it, in any case
};

// The largest body kept in memory; a longer one fails the request.
constexpr size_t WINHTTP_MAX_MEMORY_BODY = (size_t)256 << 20;

// A finished request, moved out of its slot by `winhttp_poll`.
struct winhttp_result {
  int status = 0;             // HTTP status; 0 when no response came
  char content_type[128];     // UTF-8 as received (may be cut mid-character), NUL-terminated
  int64_t content_length = -1;  // from the response header; -1 when it had none
  char* body = nullptr;       // the body as received; owned, freed by the destructor
  size_t body_len = 0;        // bytes
  char error[256];            // "stage: text"; empty when the request succeeded

  winhttp_result() { content_type[0] = error[0] = 0; }
  ~winhttp_result();
  winhttp_result(const winhttp_result&) = delete;
  winhttp_result& operator=(const winhttp_result&) = delete;
};

// Why the request cannot go on the wire as given, or null when it can: a CR,
// LF or NUL in the method, or header text that is not "Name: value" lines each
// ending in CR LF (a stray CR or LF could add lines of its own).
const char* winhttp_bad_request(const winhttp_request* req);
// Starts a request in the first free slot. Returns its id (0..15), -EINVAL
// when winhttp_bad_request refuses it, -EBUSY when every slot is in use,
// -ENOMEM when the worker thread cannot be created (the slot is free again),
// -ELIBACC when libcurl (opened at the first request) does not load.
int winhttp_start(const winhttp_request* req);
// 1: the result is in *out and the slot is free; 0: still running (or
// cancelled); -1: no such request (id out of range or slot free).
int winhttp_poll(int id, winhttp_result* out);
// Bytes of the body received so far and the content length (-1 when unknown),
// as they are at this moment. False for no such request.
bool winhttp_progress(int id, int64_t* received, int64_t* content_length);
// Stops a request; a done but unpolled one is freed at once. Ids out of range
// or free are ignored. The id must not be polled afterwards.
void winhttp_cancel(int id);
// The slot's state (winhttp_state); WINHTTP_FREE for ids out of range.
int winhttp_slot_state(int id);
// Cancels every request and waits until no worker is left; every slot is free
// afterwards. For the end of the program; starting again is allowed.
void winhttp_shutdown();

// "%s: %s" with the stage and the text for a WinHTTP error code, or
// "%s: winhttp error %lu" when the code has no text.
void winhttp_error_text(char* out, size_t size, const char* stage, unsigned long code);

// WinHTTP error codes the workers report (libcurl's failures map onto them).
enum {
  WINHTTP_ERR_TIMEOUT = 12002,
  WINHTTP_ERR_INVALID_URL = 12005,
  WINHTTP_ERR_UNRECOGNIZED_SCHEME = 12006,
  WINHTTP_ERR_NAME_NOT_RESOLVED = 12007,
  WINHTTP_ERR_OPERATION_CANCELLED = 12017,
  WINHTTP_ERR_CANNOT_CONNECT = 12029,
  WINHTTP_ERR_CONNECTION_ERROR = 12030,
  WINHTTP_ERR_INVALID_SERVER_RESPONSE = 12152,
  WINHTTP_ERR_SECURE_FAILURE = 12175,
};

// Testing: every body block of the module comes from one allocator, which
// refuses any block larger than `limit` bytes (0 lifts the limit); and the
// next worker thread can be made to fail to start.
void winhttp_test_alloc_limit(size_t limit);
void winhttp_test_fail_next_thread();
// Testing: the largest body kept in memory (0 restores WINHTTP_MAX_MEMORY_BODY).
void winhttp_test_memory_body_limit(size_t limit);
