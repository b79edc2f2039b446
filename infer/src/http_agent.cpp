#include "tolm/infer/http_agent.h"

#include <algorithm>

namespace tolm::infer {

CurlEasy HttpAgent::request(const std::string& url, std::optional<std::chrono::seconds> stall_timeout) const {
  CurlEasy handle(curl_easy_init());
  if (!handle) return handle;
  CURL* h = handle.get();
  const std::string agent(kUserAgent);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());  // libcurl copies option strings
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kConnectTimeout.count()));
  if (stall_timeout) {
    // Less than a byte a second for the whole stall time is no progress.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::chrono::seconds::rep>(1, stall_timeout->count())));
  }
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // A mirror address comes from the environment: never let it reach file:// or other schemes.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Requests run on worker threads; time-outs must not rely on signals.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  return handle;
}

}  // namespace tolm::infer
