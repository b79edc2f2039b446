#pragma once
// One description per record (not installed): its fields in order, each a JSON key and a member of the
// record, from which both its JSON form (`record_to_json`) and its row decoding (`decode_record`) are made,
// so that the two never drift apart. A field's kind follows its member's type:
//   std::string                  a string                      (RowDecoder::text)
//   std::optional<std::string>   a string, or null when absent (optional_text)
//   std::int64_t                 an integer (json_integer)     (integer)
//   std::optional<std::int64_t>  an integer or null            (optional_integer)
//   double                       a number, null when not finite (number)
//   std::optional<double>        a number or null              (optional_number)
//   Json                         any value, unchanged          (value)
//   std::optional<Json>          any value, null when absent   (optional_value)
//   bool                         a boolean; read leniently     (lenient_bool)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "record_json.h"
#include "row_decoder.h"

namespace tolm::format {

template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
  // Decoded only when the row holds the key; otherwise the record's default stays.
  bool only_when_present = false;
};

template <class Record, class T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member, bool only_when_present = false) {
  return {key, member, only_when_present};
}

namespace record_fields_detail {

inline Json to_field(const std::string& value) { return Json(value); }
inline Json to_field(const std::optional<std::string>& value) { return json_or_null(value); }
inline Json to_field(std::int64_t value) { return json_integer(value); }
inline Json to_field(const std::optional<std::int64_t>& value) { return json_or_null(value); }
inline Json to_field(double value) { return json_double(value); }
inline Json to_field(const std::optional<double>& value) { return json_or_null(value); }
inline Json to_field(const Json& value) { return value; }
inline Json to_field(const std::optional<Json>& value) { return json_or_null(value); }
inline Json to_field(bool value) { return Json(value); }

inline void from_field(RowDecoder& row, std::string_view key, std::string& field) { row.text(key, field); }
inline void from_field(RowDecoder& row, std::string_view key, std::optional<std::string>& field) {
  row.optional_text(key, field);
}
inline void from_field(RowDecoder& row, std::string_view key, std::int64_t& field) { row.integer(key, field); }
inline void from_field(RowDecoder& row, std::string_view key, std::optional<std::int64_t>& field) {
  row.optional_integer(key, field);
}
inline void from_field(RowDecoder& row, std::string_view key, double& field) { row.number(key, field); }
inline void from_field(RowDecoder& row, std::string_view key, std::optional<double>& field) {
  row.optional_number(key, field);
}
inline void from_field(RowDecoder& row, std::string_view key, Json& field) { row.value(key, field); }
inline void from_field(RowDecoder& row, std::string_view key, std::optional<Json>& field) {
  row.optional_value(key, field);
}
inline void from_field(RowDecoder& row, std::string_view key, bool& field) { row.lenient_bool(key, field); }

}  // namespace record_fields_detail

// The record's JSON form: every field, in order, by its key.
template <class Record, class... T>
Json record_to_json(const Record& record, const std::tuple<Field<Record, T>...>& fields) {
  Json object = Json::object();
  std::apply(
      [&](const auto&... f) {
        ((object[std::string(f.key)] = record_fields_detail::to_field(record.*(f.member))), ...);
      },
      fields);
  return object;
}

// The record decoded from a row, field by field in order (row_decoder.h: the first field that does not fit
// ends the decoding with its message).
template <class Record, class... T>
Decoded<Record> decode_record(Json& row, const std::tuple<Field<Record, T>...>& fields) {
  RowDecoder decoder(row);
  Record record;
  std::apply(
      [&](const auto&... f) {
        ((f.only_when_present && !decoder.has(f.key) ? void()
                                                     : record_fields_detail::from_field(decoder, f.key,
                                                                                        record.*(f.member))),
         ...);
      },
      fields);
  return decoded_record(decoder, std::move(record));
}

}  // namespace tolm::format
