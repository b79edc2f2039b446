/*
 * Runs the HTTP client against a real socket: a server thread plays back canned replies on a
 * loopback port while the test drives curl with a request made by HttpAgent. The redirect test
 * then reads the request heads the server kept, to see what was sent on each of the two
 * connections. The scheme test needs no server, as curl itself must refuse the URL.
 */
#include "tolm/infer/http_agent.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace tolm::infer {
namespace {

// A one-thread HTTP server on the loopback interface that answers `replies` in turn, one per
// connection, and keeps each request's head.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The address has port 0, so bind takes a free port and getsockname writes the chosen one back
    // into addr, where base() gets it from.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // On Linux the shutdown wakes a thread still waiting in accept4, which then leaves serve().
  // Without it, join would hang whenever fewer connections came than there are replies.
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Read only after the client is done (the server thread has answered every request).
  const std::vector<std::string>& requests() const { return requests_; }

 private:
  void serve() {
    for (const std::string& reply : replies_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string head;
      char buffer[1024];
      // A head can arrive in pieces, so read until the blank line that ends it; a close or an
      // error keeps what came so far.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      // Stored before the reply goes out, so a client that has the last reply knows its head was
      // recorded.
      requests_.push_back(head);
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::vector<std::string> replies_;
  std::vector<std::string> requests_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// libcurl aborts the transfer when a write callback reports fewer bytes than it was given, so the
// full size goes back.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

TEST(HttpAgent, SendsUserAgentAndFollowsRedirects) {
  // Both replies close their connection because serve() answers one request per accept; the
  // redirect must open a second one.
  LoopbackServer server({
      "HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
  });
  const HttpAgent agent;
  const CurlEasy request = agent.request(server.base() + "/start");
  ASSERT_TRUE(request);
  std::string body;
  curl_easy_setopt(request.get(), CURLOPT_NOPROXY, "*");  // the test must reach loopback directly
  curl_easy_setopt(request.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(request.get(), CURLOPT_WRITEDATA, &body);
  ASSERT_EQ(curl_easy_perform(request.get()), CURLE_OK);

  EXPECT_EQ(body, "hello");
  const auto& requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_TRUE(requests[0].starts_with("GET /start HTTP/1.1\r\n"));
  EXPECT_TRUE(requests[1].starts_with("GET /final HTTP/1.1\r\n"));
  for (const auto& r : requests) {
    // The leading line break ties the match to the start of a header line.
    EXPECT_NE(r.find("\r\nUser-Agent: tolm-infer/0.1 (+https://"), std::string::npos) << r;
  }
  EXPECT_EQ(agent.connect_timeout(), std::chrono::seconds(30));
}

TEST(HttpAgent, RefusesSchemesOtherThanHttp) {
  const HttpAgent agent;
  const CurlEasy request = agent.request("file:///etc/hostname");
  ASSERT_TRUE(request);
  EXPECT_EQ(curl_easy_perform(request.get()), CURLE_UNSUPPORTED_PROTOCOL);
}

}  // namespace
}  // namespace tolm::infer
