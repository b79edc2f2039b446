#pragma once
// How the model hub names a file's digest and revision in the headers of its answers, which part of a
// file an answer holds, and how a file's address is pinned to one revision. Pure text functions, shared
// by the download and its tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolm::infer::hub {

// The lowercase SHA-256 named by an entity-tag header value: the value without a leading "W/" and
// one pair of surrounding double quotes, when what is left is 64 hexadecimal digits (either case).
// None otherwise (a git blob hash of 40 digits, for one, is no SHA-256).
std::optional<std::string> sha256_from_etag(std::string_view value);

// The lowercase commit of a "x-repo-commit" value: 40 hexadecimal digits, white space around them
// allowed. None otherwise.
std::optional<std::string> commit_from_header(std::string_view value);

// The first byte named by a Content-Range value "bytes F-L/T" (T may be "*"), white space around it
// allowed; none for anything else (an unsatisfied "bytes */T" included).
std::optional<std::uint64_t> content_range_start(std::string_view value);

// `url` with the revision segment after its first "/resolve/" replaced by `commit`
// (".../resolve/main/a.gguf" -> ".../resolve/<commit>/a.gguf"); unchanged when it has no
// "/resolve/<revision>/".
std::string url_at_commit(std::string_view url, std::string_view commit);

}  // namespace tolm::infer::hub
