#pragma once
// Test helpers: the outcome of a record read as one text, so that a table of cases can hold it beside its
// input, and the loop over such a table. A record is its compact JSON form; a count its number; a list a JSON
// array; nothing is "none"; a map by fragment number an object keyed by the numbers in ascending order; a
// failure the error's display text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "tolm/format/bytes.h"
#include "tolm/format/error.h"
#include "tolm/format/json.h"
#include "tolm/format/reader.h"

namespace tolm::format::test_support {

inline Json record_json(const Json& value) { return value; }

// A count of records: the number.
inline Json record_json(std::size_t count) { return json_integer(static_cast<std::int64_t>(count)); }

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

// A read of a document built from SQL: the case's name, the rows (SQL) and the text the read should give.
struct ReadCase {
  std::string_view name;
  std::string rows;
  std::string_view expected;
};

// For each case: builds a document from its rows with `build` (`relaxed_current_document`,
// `legacy_document`...), opens it and expects `read(reader)`, a text, to be the case's expected text.
template <class Read>
void expect_reads(std::span<const ReadCase> cases, Bytes (*build)(std::string_view), Read read) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reader reader = open_image(build(c.rows));
    EXPECT_EQ(read(reader), c.expected);
  }
}

}  // namespace tolm::format::test_support
