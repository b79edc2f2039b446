#pragma once
// Test helper: the outcome of a record read as one text, so that a table of cases can hold it beside its
// input. A record is its compact JSON form; a list a JSON array; nothing is "none"; a map by fragment number
// an object keyed by the numbers in ascending order; a failure the error's display text.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tolm/format/error.h"
#include "tolm/format/json.h"

namespace tolm::format::test_support {

inline Json record_json(const Json& value) { return value; }

template <class Record>
Json record_json(const Record& record) {
  return to_json(record);
}

template <class Record>
Json record_json(const std::vector<Record>& records) {
  Json array = Json::array();
  for (const Record& record : records) array.push_back(record_json(record));
  return array;
}

template <class Record>
Json record_json(const std::unordered_map<std::int64_t, Record>& by_number) {
  std::vector<std::pair<std::int64_t, const Record*>> sorted;
  for (const auto& [number, record] : by_number) sorted.emplace_back(number, &record);
  std::sort(sorted.begin(), sorted.end());
  Json object = Json::object();
  for (const auto& [number, record] : sorted) object[std::to_string(number)] = record_json(*record);
  return object;
}

template <class Value>
std::string outcome_text(const Result<Value>& result) {
  if (!result) return result.error().message();
  return json_compact(record_json(*result));
}

template <class Record>
std::string outcome_text(const Result<std::optional<Record>>& result) {
  if (!result) return result.error().message();
  if (!*result) return "none";
  return json_compact(record_json(**result));
}

}  // namespace tolm::format::test_support
