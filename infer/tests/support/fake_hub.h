#pragma once
// A model hub on 127.0.0.1 for download tests: an HTTP/1.1 server that serves one connection at a time,
// keeps every request it received and answers what the test's handler says, with ways to cut a body
// short by closing the connection, to stall it by sending nothing more or to drip it a few bytes at a time.
// `HubFiles` answers like the public hub: a file's address redirects to
// a storage address, a HEAD names the file's digest and commit in its headers, and storage honours
// "Range: bytes=N-".

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tolm::infer::testing {

struct HubRequest {
  std::string method;
  std::string target;  // as sent, e.g. "/o/r/resolve/main/a.gguf"
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

  // The first header named `name` (lower case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

struct HubAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length and Connection
  std::string body;                                          // not sent to a HEAD
  std::optional<std::size_t> cut_after;  // send only this many body bytes, then close the connection
  // Send only this many body bytes, then nothing more, keeping the connection open until the client
  // hangs up or the stalls are released (a minute at most).
  std::optional<std::size_t> stall_after;
  // Send the body `drip_bytes` at a time, one piece every `drip_every`, until it is sent, the client hangs
  // up, the stalls are released or the hub stops (0: the body in one piece).
  std::size_t drip_bytes = 0;
  std::chrono::milliseconds drip_every{0};
};

class FakeHub {
 public:
  using Handler = std::function<HubAnswer(const HubRequest&)>;

  explicit FakeHub(Handler handler);
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base() const;
  // Every request so far, in order of arrival.
  std::vector<HubRequest> requests() const;
  // Ends the stalled answer being sent, if any, and every later one at once (closing the connection).
  void release_stalls();

 private:
  void serve();
  // Waits until the client hangs up, the stalls are released or the hub stops, at most `limit`; true
  // only when the whole time passed.
  bool hold(int client, std::chrono::milliseconds limit = std::chrono::minutes(1)) const;
  // Sends `body` in pieces as the answer's drip asks; stops early as `hold` does.
  void drip(int client, std::string_view body, const HubAnswer& answer) const;

  Handler handler_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<HubRequest> requests_;
  std::thread thread_;
};

// Files of one repository served as the hub does. Addresses: "/<repo>/resolve/<revision>/<path>"
// (revision "main" or the commit). A HEAD of such an address answers 302 to storage with
// "x-repo-commit" and, for a file marked large, "x-linked-etag" holding its SHA-256 in quotes (a small
// file has only an "etag", the 40-digit blob hash of git). A GET answers 302 to
// "/storage/<revision>/<path>", which answers 200 with the whole file, or 206 with the rest from N for
// "Range: bytes=N-".
struct HubFiles {
  struct File {
    std::string content;
    bool large = true;
    std::optional<std::string> linked_etag;  // overrides the true digest in "x-linked-etag"
  };
  std::string repo = "o/r";
  std::string commit = "0123456789abcdef0123456789abcdef01234567";
  std::map<std::string, File> files;  // by path

  HubAnswer answer(const HubRequest& request, const std::string& base) const;
};

// The lowercase hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace tolm::infer::testing
