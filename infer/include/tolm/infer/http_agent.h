#pragma once
// The HTTP client settings that model downloads use (libcurl easy handles).

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::infer {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// The user agent sent with every request of the inference library.
inline constexpr std::string_view kUserAgent =
    "tolm-infer/0.1 (+https://github.com/nerith-tolm/nerith-tolm)";

// Settings shared by every download request: libcurl's defaults except a connect time-out of 30
// seconds, the library's user agent, and redirects followed (the hub answers file addresses with a
// redirect to its storage), over http and https only. No overall time-out is set, so a long transfer is
// never cut by time; a request given a stall time-out fails when it makes no progress (less than one
// byte a second) for that long, so a server that stops sending midway cannot hold it for good. Proxy
// variables of the environment are honoured.
// Thread-safety: immutable; request() may be called from any thread (libcurl initialises itself
// thread-safely on first use).
class HttpAgent {
 public:
  static constexpr std::chrono::seconds kConnectTimeout{30};
  static constexpr long kMaxRedirects = 5;

  std::string_view user_agent() const { return kUserAgent; }
  std::chrono::seconds connect_timeout() const { return kConnectTimeout; }

  // A new easy handle set up for a GET of `url` with these settings; the caller adds its body
  // callback and headers (such as "Range") and performs it. With `stall_timeout` (at least one second
  // is used) the transfer fails with CURLE_OPERATION_TIMEDOUT once it has made no progress for that
  // long, waiting for the answer included. Null only when libcurl cannot allocate.
  CurlEasy request(const std::string& url, std::optional<std::chrono::seconds> stall_timeout = std::nullopt) const;
};

}  // namespace tolm::infer
