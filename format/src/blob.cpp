#include "tolm/format/blob.h"

namespace tolm::format {

std::string blob_ref(std::string_view key) {
  std::string reference(blob_ref_prefix);
  reference += key;
  return reference;
}

std::optional<std::string_view> blob_ref_key(std::string_view text) {
  if (!text.starts_with(blob_ref_prefix)) return std::nullopt;
  return text.substr(blob_ref_prefix.size());
}

Json to_json(const BlobEntry& entry) {
  Json object = Json::object();
  object["key"] = entry.key;
  object["mime"] = entry.mime;
  object["sha256"] = entry.sha256;
  object["bytes"] = json_integer(entry.bytes);
  return object;
}

Json to_json(const BlobDigest& digest) {
  Json object = Json::object();
  object["key"] = digest.key;
  object["mime"] = digest.mime;
  object["bytes"] = json_integer(digest.bytes);
  object["sha256"] = digest.sha256;
  return object;
}

}  // namespace tolm::format
