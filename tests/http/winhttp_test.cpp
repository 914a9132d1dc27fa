// The request slots: their state rules under every order of start, poll and
// cancel, against a small HTTP server on 127.0.0.1 run by the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "winhttp.h"

namespace {

using namespace std::chrono_literals;

// Serves, on an ephemeral port of 127.0.0.1:
//   /ok/<n>    200 with n bytes of 'x' and a Content-Length
//   /slow/<ms> the same with 16 bytes after a pause of ms
//   /stall     nothing, until the client goes away or the server stops
//   /nolength/<n>  200 with n bytes of 'x', no Content-Length: the end is the close
//   /headers/many  a status line, then header lines for ever
//   /headers/line  a status line, then one header line that never ends
class test_server {
 public:
  test_server() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, (sockaddr*)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, (sockaddr*)&a, &n);
    port_ = ntohs(a.sin_port);
    listen(fd_, 64);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~test_server() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    acceptor_.join();
    for (auto& t : handlers_) t.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_.load(); }
  int hangups() const { return hangups_.load(); }

 private:
  void accept_loop() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) break;
      std::lock_guard<std::mutex> g(lock_);
      handlers_.emplace_back([this, c] { serve(c); });
    }
  }
  // Waits until the client closes (true) or the server stops (false).
  bool wait_hangup(int c) {
    char b[256];
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 5) > 0 && recv(c, b, sizeof b, 0) <= 0) return true;
    }
    return false;
  }
  bool send_all(int c, const std::string& data) {
    for (size_t off = 0; off < data.size();) {
      ssize_t n = send(c, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += (size_t)n;
    }
    return true;
  }
  // Sends the start, then the piece again and again until the client goes.
  void endless(int c, const std::string& start, const std::string& piece) {
    if (send_all(c, start))
      while (!stop_ && send_all(c, piece)) {
      }
    close(c);
  }
  void serve(int c) {
    std::string req;
    char b[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, b, sizeof b, 0);
      if (n <= 0) return (void)close(c);
      req.append(b, (size_t)n);
    }
    requests_++;
    std::string path = req.substr(req.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    size_t len = 0;
    if (path == "/stall") {
      if (wait_hangup(c)) hangups_++;
      return (void)close(c);
    } else if (path == "/headers/many") {
      return endless(c, "HTTP/1.1 200 OK\r\n", "X-More: " + std::string(100, 'a') + "\r\n");
    } else if (path == "/headers/line") {
      return endless(c, "HTTP/1.1 200 OK\r\nX-Long: ", std::string(1000, 'a'));
    } else if (path.rfind("/nolength/", 0) == 0) {
      size_t n = (size_t)atol(path.c_str() + 10);
      if (send_all(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
        for (size_t sent = 0; sent < n; sent += 65536)
          if (!send_all(c, std::string(std::min<size_t>(65536, n - sent), 'x'))) break;
      return (void)close(c);
    } else if (path.rfind("/slow/", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(atoi(path.c_str() + 6)));
      len = 16;
    } else if (path.rfind("/ok/", 0) == 0) {
      len = (size_t)atol(path.c_str() + 4);
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(len) + "\r\nConnection: close\r\n\r\n" + std::string(len, 'x');
    for (size_t off = 0; off < reply.size();) {
      ssize_t n = send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += (size_t)n;
    }
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0}, hangups_{0};
  std::mutex lock_;
  std::thread acceptor_;
  std::vector<std::thread> handlers_;
};

int start(const std::string& url, int timeout_ms = 5000, const void* body = nullptr, size_t len = 0) {
  winhttp_request r{};
  r.method = body ? "POST" : "GET";
  r.url = url;
  r.body = body;
  r.body_len = len;
  r.timeout_ms = timeout_ms;
  return winhttp_start(&r);
}

// Bounded wait for a condition that the workers bring about.
template <class F>
bool eventually(F cond) {
  for (int i = 0; i < 2000; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

bool all_free() {
  for (int i = 0; i < WINHTTP_SLOTS; i++)
    if (winhttp_slot_state(i) != WINHTTP_FREE) return false;
  return true;
}

int wait_result(int id, winhttp_result* r) {
  int got = 0;
  eventually([&] { return (got = winhttp_poll(id, r)) != 0; });
  return got;
}

class WinhttpSlots : public testing::Test {
 protected:
  void TearDown() override {
    winhttp_test_alloc_limit(0);
    winhttp_test_memory_body_limit(0);
    EXPECT_TRUE(eventually(all_free)) << "a slot leaked";
  }
  test_server server;
};

TEST_F(WinhttpSlots, ResultCarriesStatusLengthAndBody) {
  int id = start(server.url("/ok/300000"));  // past the first 64 KiB of buffer
  ASSERT_GE(id, 0);
  winhttp_result r;
  ASSERT_EQ(wait_result(id, &r), 1);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_length, 300000);
  EXPECT_STREQ(r.content_type, "text/plain");
  EXPECT_EQ(r.body_len, 300000u);
  EXPECT_STREQ(r.error, "");
  EXPECT_EQ(winhttp_poll(id, &r), -1) << "the slot is free after its result";
}

TEST_F(WinhttpSlots, SeventeenthRequestIsBusy) {
  std::vector<int> ids;
  for (int i = 0; i < WINHTTP_SLOTS; i++) ids.push_back(start(server.url("/stall")));
  for (int i = 0; i < WINHTTP_SLOTS; i++) EXPECT_EQ(ids[i], i);
  EXPECT_EQ(start(server.url("/ok/1")), -EBUSY);
  for (int id : ids) winhttp_cancel(id);
}

TEST_F(WinhttpSlots, CancelOfDoneRequestFreesAtOnce) {
  int id = start(server.url("/ok/5"));
  ASSERT_TRUE(eventually([&] { return winhttp_slot_state(id) == WINHTTP_DONE; }));
  winhttp_cancel(id);
  EXPECT_EQ(winhttp_slot_state(id), WINHTTP_FREE);
  winhttp_result r;
  EXPECT_EQ(winhttp_poll(id, &r), -1);
}

TEST_F(WinhttpSlots, CancelWhileRunningLetsTheWorkerFreeTheSlot) {
  int id = start(server.url("/stall"));
  ASSERT_TRUE(eventually([&] { return server.requests() == 1; }));
  winhttp_cancel(id);
  winhttp_result r;
  EXPECT_EQ(winhttp_poll(id, &r), winhttp_slot_state(id) == WINHTTP_FREE ? -1 : 0);
  EXPECT_TRUE(eventually([&] { return winhttp_slot_state(id) == WINHTTP_FREE; }));
  EXPECT_TRUE(eventually([&] { return server.hangups() == 1; })) << "the connection stays open";
}

TEST_F(WinhttpSlots, StalledServerTimesOutWaitingForTheResponse) {
  int id = start(server.url("/stall"), 200);
  winhttp_result r;
  ASSERT_EQ(wait_result(id, &r), 1);
  EXPECT_STREQ(r.error, "response: timed out");
  EXPECT_EQ(r.status, 0);
}

// What the program's exit does: running, done-unpolled and cancelled requests
// alike end with their workers joined and every slot free, and the table can
// be used again.
TEST_F(WinhttpSlots, ShutdownJoinsEveryWorkerAndFreesEverySlot) {
  int stalled = start(server.url("/stall"), 0);
  int cancelled = start(server.url("/stall"), 0);
  int done = start(server.url("/ok/5"));
  ASSERT_TRUE(eventually([&] { return server.requests() == 3; }));
  ASSERT_TRUE(eventually([&] { return winhttp_slot_state(done) == WINHTTP_DONE; }));
  winhttp_cancel(cancelled);
  EXPECT_EQ(winhttp_slot_state(stalled), WINHTTP_RUNNING);
  winhttp_shutdown();
  EXPECT_TRUE(all_free());
  int again = start(server.url("/ok/5"));
  EXPECT_EQ(again, 0);
  winhttp_result r;
  ASSERT_EQ(wait_result(again, &r), 1);
  EXPECT_STREQ(r.error, "");
}

TEST_F(WinhttpSlots, ThreadThatCannotStartFreesTheSlot) {
  winhttp_test_fail_next_thread();
  EXPECT_EQ(start(server.url("/ok/1")), -ENOMEM);
  EXPECT_TRUE(all_free());
  int id = start(server.url("/ok/1"));
  EXPECT_EQ(id, 0);
  winhttp_result r;
  EXPECT_EQ(wait_result(id, &r), 1);
}

TEST_F(WinhttpSlots, BodyThatCannotGrowEndsWithOutOfMemory) {
  winhttp_test_alloc_limit(100000);  // the 64 KiB block fits, 128 KiB does not
  int id = start(server.url("/ok/300000"));
  winhttp_result r;
  ASSERT_EQ(wait_result(id, &r), 1);
  EXPECT_STREQ(r.error, "body: out of memory");
  EXPECT_EQ(r.status, 200);
  EXPECT_LE(r.body_len, 65536u);
}

// Without a Content-Length the size shows only as it arrives: past the limit
// the request fails holding nothing, as when the length said so up front.
TEST_F(WinhttpSlots, BodyPastTheMemoryLimitWithoutALengthIsNotHeld) {
  constexpr size_t LIMIT = 1 << 20;
  winhttp_test_memory_body_limit(LIMIT);
  for (size_t n : {LIMIT, LIMIT + 1}) {
    int id = start(server.url("/nolength/" + std::to_string(n)));
    winhttp_result r;
    ASSERT_EQ(wait_result(id, &r), 1);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_length, -1);
    if (n == LIMIT) {
      EXPECT_STREQ(r.error, "");
      EXPECT_EQ(r.body_len, LIMIT);
    } else {
      EXPECT_STREQ(r.error, "body too big for memory: use into=");
      EXPECT_EQ(r.body_len, 0u);
      EXPECT_EQ(r.body, nullptr);
    }
  }
}

class WinhttpEndlessHeaders : public WinhttpSlots, public testing::WithParamInterface<const char*> {};

TEST_P(WinhttpEndlessHeaders, AreReportedAsTooLong) {
  int id = start(server.url(GetParam()));
  winhttp_result r;
  ASSERT_EQ(wait_result(id, &r), 1);
  EXPECT_STREQ(r.error, "response: the headers are too long");
  EXPECT_EQ(r.body_len, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, WinhttpEndlessHeaders, testing::Values("/headers/many", "/headers/line"));

TEST_F(WinhttpSlots, RequestBodyThatCannotBeCopiedIsNeverSent) {
  winhttp_test_alloc_limit(10);
  std::string body(100, 'b');
  int id = start(server.url("/ok/1"), 5000, body.data(), body.size());
  winhttp_result r;
  ASSERT_EQ(wait_result(id, &r), 1);
  EXPECT_STREQ(r.error, "send: out of memory");
  EXPECT_EQ(server.requests(), 0);
}

// Many random orders of start, poll and cancel: every result that comes back
// is whole, nothing is freed twice or under a running worker (the
// thread-sanitizer run checks that), and every slot ends free.
TEST_F(WinhttpSlots, RandomInterleavingsLeaveEverySlotFree) {
  std::mt19937 rng(20240611);
  const std::string closed = "http://127.0.0.1:1/";  // nothing listens on port 1
  std::vector<std::pair<int, size_t>> live;          // id, expected body length (or -1)
  int results = 0;
  for (int step = 0; step < 1500; step++) {
    int op = (int)(rng() % 3);
    if (op == 0) {
      size_t n = rng() % 5;
      std::string path = n == 0 ? "/stall" : n == 1 ? "/slow/" + std::to_string(rng() % 4)
                                         : "/ok/" + std::to_string(rng() % 100000);
      bool to_closed = rng() % 8 == 0;
      int id = start(to_closed ? closed : server.url(path), 3000);
      if (id == -EBUSY) continue;
      ASSERT_GE(id, 0);
      size_t want = to_closed ? (size_t)-1 : n == 0 ? (size_t)-2 : n == 1 ? 16 : atol(path.c_str() + 4);
      live.emplace_back(id, want);
    } else if (!live.empty()) {
      size_t k = rng() % live.size();
      auto [id, want] = live[k];
      if (op == 1) {
        winhttp_result r;
        int got = winhttp_poll(id, &r);
        ASSERT_GE(got, 0);
        if (got == 0) continue;
        results++;
        if (want == (size_t)-1) {
          EXPECT_STREQ(r.error, "send: could not connect");
        } else if (want != (size_t)-2) {
          EXPECT_EQ(r.body_len, want) << r.error;
        }
      } else {
        winhttp_cancel(id);
      }
      live.erase(live.begin() + (long)k);
    }
    if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
  }
  for (auto [id, want] : live) winhttp_cancel(id);
  EXPECT_GT(results, 0);
}

struct ErrorTextCase {
  const char* stage;
  unsigned long code;
  const char* want;
};

class WinhttpErrorText : public testing::TestWithParam<ErrorTextCase> {};

TEST_P(WinhttpErrorText, NamesStageAndCode) {
  char out[256];
  winhttp_error_text(out, sizeof out, GetParam().stage, GetParam().code);
  EXPECT_STREQ(out, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WinhttpErrorText,
    testing::Values(ErrorTextCase{"send", 12029, "send: could not connect"},
                    ErrorTextCase{"body", 12030, "body: the connection dropped"},
                    ErrorTextCase{"send", 12175, "send: the server's certificate was not accepted"},
                    ErrorTextCase{"send", 12007, "send: could not find the server"},
                    ErrorTextCase{"response", 12017, "response: cancelled"},
                    ErrorTextCase{"response", 12002, "response: timed out"},
                    ErrorTextCase{"bad url", 12006, "bad url: winhttp error 12006"}));

}  // namespace
