/*
 * Fills a record's fields from one JSON row, each call finding its key through `member` and then
 * moving or converting the value. Once `failure_` is set, later calls return before any lookup, so
 * the first message survives and the remaining fields stay as they were.
 */
#include "row_decoder.h"

namespace tolm::format {

Json& RowDecoder::member(std::string_view key) {
  if (row_.is_object()) {
    auto& members = row_.get_ref<Json::object_t&>();
    const std::size_t count = members.size();
    for (std::size_t i = 0; i < count; ++i) {
      // Wraps round: with 5 members and `next_` at 5 after the last one matched, the search
      // resumes at 0. An empty row skips the loop, so the modulo never divides by zero.
      std::size_t index = (next_ + i) % count;
      auto& member = *(members.begin() + static_cast<std::ptrdiff_t>(index));
      if (member.first == key) {
        next_ = index + 1;
        return member.second;
      }
    }
  }
  // Reset on every miss, because callers get a mutable reference and may move from it.
  missing_ = nullptr;
  return missing_;
}

void RowDecoder::text(std::string_view key, std::string& field) {
  if (failure_) return;
  Json& value = member(key);
  if (value.is_string()) {
    field = std::move(value.get_ref<std::string&>());
  } else {
    // Called only for its message, as a string was ruled out above.
    failure_ = decode_string(value).error();
  }
}

void RowDecoder::optional_text(std::string_view key, std::optional<std::string>& field) {
  if (failure_) return;
  Json& value = member(key);
  if (value.is_string()) {
    field = std::move(value.get_ref<std::string&>());
  } else if (value.is_null()) {
    field.reset();
  } else {
    failure_ = decode_optional_string(value).error();
  }
}

void RowDecoder::integer(std::string_view key, std::int64_t& field) {
  if (!failure_) take(decode_i64(member(key)), field);
}

void RowDecoder::optional_integer(std::string_view key, std::optional<std::int64_t>& field) {
  if (!failure_) take(decode_optional_i64(member(key)), field);
}

void RowDecoder::number(std::string_view key, double& field) {
  if (!failure_) take(decode_double(member(key)), field);
}

void RowDecoder::optional_number(std::string_view key, std::optional<double>& field) {
  if (!failure_) take(decode_optional_double(member(key)), field);
}

void RowDecoder::value(std::string_view key, Json& field) {
  if (failure_) return;
  field = std::move(member(key));
}

void RowDecoder::optional_value(std::string_view key, std::optional<Json>& field) {
  if (failure_) return;
  Json& value = member(key);
  // A missing key also arrives here as null.
  if (value.is_null()) {
    field.reset();
  } else {
    field = std::move(value);
  }
}

void RowDecoder::lenient_bool(std::string_view key, bool& field) {
  if (failure_) return;
  field = json_lenient_bool(member(key));
}

}  // namespace tolm::format
