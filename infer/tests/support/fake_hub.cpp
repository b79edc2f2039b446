/*
 * Runs a small HTTP server on the loopback address for tests, with answers that can be cut short,
 * stalled or dripped. One thread accepts a connection, reads the request head, records it, asks
 * the handler for an answer, sends it and closes, so connections are served one after another. Two
 * pipes reach that thread from outside: wake_ ends it and release_ ends a wait in hold(). The
 * recorded requests are shared with the test's thread and guarded by mutex_. HubFiles supplies
 * answers from a set of files, first a redirect and then the content.
 */
#include "fake_hub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <stdexcept>

namespace tolm::infer::testing {

// The match is exact and read_request stores names in lower case, so ask for "range", not "Range".
// Of repeated headers the first one is returned.
std::optional<std::string> HubRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

namespace {

bool send_all(int socket, std::string_view data) {
  while (!data.empty()) {
    // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung
    // up into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads a request head (requests here carry no body); none when the client closed first.
std::optional<HubRequest> read_request(int socket) {
  std::string data;
  char block[4096];
  std::size_t end;
  // Searches all the data collected so far, so a blank line split between two reads is still
  // found.
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(socket, block, sizeof block, 0);
    if (n <= 0) return std::nullopt;
    data.append(block, static_cast<std::size_t>(n));
  }
  std::string_view head(data.data(), end);
  const auto line_end = head.find("\r\n");
  const std::string_view first = head.substr(0, line_end);
  const auto sp1 = first.find(' ');
  // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so the target is the 2 bytes from 4. Without a
  // space, sp1 + 1 wraps round to 0 and this search finds nothing either.
  const auto sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  HubRequest request;
  request.method = std::string(first.substr(0, sp1));
  request.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto e = rest.find("\r\n");
    const std::string_view line = rest.substr(0, e);
    // The head was taken without its closing blank line, so the last header has no line end and
    // finishes the loop here.
    rest = e == std::string_view::npos ? "" : rest.substr(e + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    // tolower is undefined for negative values, which a plain char can hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    request.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
  }
  return request;
}

// Sends the answer's head; answers the body still to send (none for a HEAD or a failed send).
std::optional<std::string_view> send_head(int socket, const HubRequest& request, const HubAnswer& answer) {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Hub\r\n";
  for (const auto& [n, v] : answer.headers) head += n + ": " + v + "\r\n";
  // Announces the full body size even when less will be sent, so the client can tell that a cut or
  // stalled answer is incomplete.
  head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (!send_all(socket, head) || request.method == "HEAD") return std::nullopt;
  std::string_view body = answer.body;
  // With both limits set the smaller one wins. The result is a view into answer.body, so the
  // answer must outlive it.
  if (answer.cut_after) body = body.substr(0, *answer.cut_after);
  if (answer.stall_after) body = body.substr(0, *answer.stall_after);
  return body;
}

}  // namespace

FakeHub::FakeHub(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left at 0, so the system picks a free one and getsockname reads it back after
  // bind.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because serve() uses the listener and both pipes at once.
  thread_ = std::thread([this] { serve(); });
}

// The byte in wake_ is not read by hold() or serve(), so it ends a wait in progress and then the
// accept loop too. The descriptors are closed after the join, while no thread uses them any more.
FakeHub::~FakeHub() {
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::close(release_[0]);
  ::close(release_[1]);
}

std::string FakeHub::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HubRequest> FakeHub::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

// hold() polls this pipe without reading it, so the byte stays and later waits end early as well.
void FakeHub::release_stalls() { (void)!::write(release_[1], "x", 1); }

// True means that the whole time passed; false means a wake, a release or a client that hung up,
// and tells drip() to stop.
bool FakeHub::hold(int client, std::chrono::milliseconds limit) const {
  // A fixed deadline keeps interrupted polls and bytes sent by the client from lengthening the
  // wait.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd fds[3] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}, {release_[0], POLLIN, 0}};
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0) continue;
    if (fds[1].revents != 0 || fds[2].revents != 0) return false;
    if (fds[0].revents != 0) {
      char block[512];
      if (::recv(client, block, sizeof block, 0) <= 0) return false;  // hung up (anything it sends is dropped)
    }
  }
}

// Needs drip_bytes above 0, or the body would not get shorter; serve() checks that. A body of 10
// bytes with drip_bytes 4 goes out as 4, 4 and 2, with a wait between pieces but none after the
// last.
void FakeHub::drip(int client, std::string_view body, const HubAnswer& answer) const {
  while (!body.empty()) {
    const std::string_view piece = body.substr(0, answer.drip_bytes);
    if (!send_all(client, piece)) return;
    body.remove_prefix(piece.size());
    if (!body.empty() && !hold(client, answer.drip_every)) return;
  }
}

void FakeHub::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Tested before the listener, so shutdown wins over a client waiting to be accepted.
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Limits each receive and send to 5 seconds, since a silent client would otherwise hold up
    // this thread and the join in the destructor.
    timeval limit{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (auto request = read_request(client)) {
      {
        // Recorded before the answer goes out, so a client that has its answer can find its
        // request in requests(). The lock ends before the handler runs, which may therefore call
        // requests() itself.
        const std::lock_guard lock(mutex_);
        requests_.push_back(*request);
      }
      const HubAnswer answer = handler_(*request);
      if (const auto body = send_head(client, *request, answer)) {
        if (answer.drip_bytes > 0) {
          drip(client, *body, answer);
        } else {
          send_all(client, *body);
        }
        // Keeps the connection open after the partial body. A HEAD request doesn't get here, as
        // send_head returned no body.
        if (answer.stall_after) hold(client);
      }
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }
}

HubAnswer HubFiles::answer(const HubRequest& request, const std::string& base) const {
  const std::string resolve = "/" + repo + "/resolve/";
  const std::string storage = "/storage/";
  std::string_view target = request.target;
  if (target.starts_with(resolve)) {
    target.remove_prefix(resolve.size());
    // Just the first slash splits, so "main/a/b.json" gives revision "main" and path "a/b.json".
    const auto slash = target.find('/');
    const std::string revision(target.substr(0, slash));
    const std::string path(slash == std::string_view::npos ? "" : target.substr(slash + 1));
    const auto it = files.find(path);
    if ((revision != "main" && revision != commit) || it == files.end()) return {404, {}, "Entry not found", {}, {}};
    // Both "main" and the commit itself redirect to a storage path that names the commit.
    HubAnswer a{302, {{"Location", base + storage + commit + "/" + path}, {"x-repo-commit", commit}}, "", {}, {}};
    if (it->second.large) {
      a.headers.emplace_back("x-linked-etag",
                             "\"" + it->second.linked_etag.value_or(sha256_hex(it->second.content)) + "\"");
      a.headers.emplace_back("etag", "\"abcdefabcdefabcdefabcdefabcdefabcdefabcd\"");
    } else {
      a.headers.emplace_back("etag", "\"abcdefabcdefabcdefabcdefabcdefabcdefabcd\"");
    }
    return a;
  }
  if (target.starts_with(storage + commit + "/")) {
    const auto it = files.find(std::string(target.substr(storage.size() + commit.size() + 1)));
    if (it == files.end()) return {404, {}, "", {}, {}};
    const std::string& content = it->second.content;
    const auto range = request.header("range");
    std::size_t from = 0;
    // Just the open form "bytes=N-" is read. Anything else leaves from at 0 and gets the whole
    // content with status 200.
    if (range && range->starts_with("bytes=") && range->ends_with("-")) {
      const char* first = range->data() + 6;
      std::from_chars(first, range->data() + range->size() - 1, from);
    }
    if (!range || from == 0) return {200, {}, content, {}, {}};
    // Must come before the partial answer: substr throws for a start past the end, and size() - 1
    // would wrap for empty content. With 12 bytes, "bytes=5-" gives "bytes 5-11/12" and 7 bytes,
    // while "bytes=12-" ends here.
    if (from >= content.size()) return {416, {}, "", {}, {}};
    return {206,
            {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) + "/" +
                                   std::to_string(content.size())}},
            content.substr(from),
            {},
            {}};
  }
  return {404, {}, "", {}, {}};
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first, so byte 0xA7 becomes "a7" and the 32-byte digest becomes 64
    // characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

}  // namespace tolm::infer::testing
