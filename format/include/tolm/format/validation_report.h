#pragma once
// The validator's report: coded issues sorted into errors and warnings, and the builder the checks record
// into while they run.
//
// Issue codes are four characters, "E" or "W" and three digits. W-codes and E003 are always warnings; every
// other E-code is an error unless it has been relaxed (a file that declares a newer minor version relaxes
// E041 and E032, which then land among the warnings). At most `max_issues_per_code` issues are kept per
// code: later ones vanish without any notice.
//
// Plain values; a builder belongs to one validation run on one thread. Nothing here fails.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/format/json.h"

namespace tolm::format {

// One finding.
struct Issue {
  std::string code;     // "E040", "W103"...
  std::string message;  // what is wrong
  std::string where;    // the place: a table, a meta key, a row such as "units/u1", or the file's path

  friend bool operator==(const Issue&, const Issue&) = default;
};

// The result of validating one file.
struct ValidationReport {
  // True exactly when `errors` is empty; warnings do not count.
  bool valid = true;
  // The format version the file declares; absent when validation stopped before it was known.
  std::optional<std::string> version;
  // The words of the meta value "profile"; empty when it was not read.
  std::vector<std::string> profile;
  // Both in the order the issues were found.
  std::vector<Issue> errors;
  std::vector<Issue> warnings;
};

// Issues kept per code; the 51st and later issues of a code are dropped, whichever list they would join.
inline constexpr std::size_t max_issues_per_code = 50;

// What the checks of one validation run record into. Every text stored is well-formed UTF-8: ill-formed
// bytes taken from a file become U+FFFD, so the report's JSON form can always be written.
class ReportBuilder {
 public:
  // Counts the issue under its code; unless the count now exceeds `max_issues_per_code`, appends it to the
  // warnings when `as_warning` is set, else to the errors.
  void add_issue(bool as_warning, std::string_view code, std::string_view message, std::string_view where);

  // `add_issue` with the severity `code` has at this moment (`is_warning_code`).
  void add(std::string_view code, std::string_view message, std::string_view where);

  // True for W-codes, E003, and E-codes in the relaxed list.
  bool is_warning_code(std::string_view code) const;

  // Replaces the whole relaxed list.
  void set_relaxed_codes(std::vector<std::string> codes);

  const std::vector<Issue>& errors() const { return errors_; }
  const std::vector<Issue>& warnings() const { return warnings_; }

 private:
  friend ValidationReport finish_report(ReportBuilder builder, std::optional<std::string> version,
                                        std::vector<std::string> profile);

  std::vector<Issue> errors_;
  std::vector<Issue> warnings_;
  std::vector<std::string> relaxed_codes_;
  std::map<std::string, std::size_t, std::less<>> issue_counts_;
};

// The report of a finished run: `valid` = no errors; `version` and `profile` as given (made well-formed
// UTF-8); both issue lists moved over unchanged.
ValidationReport finish_report(ReportBuilder builder, std::optional<std::string> version,
                               std::vector<std::string> profile);

// {"code": ..., "message": ..., "where": ...}, in that order.
Json to_json(const Issue& issue);

// {"valid": bool, "version": string or null, "profile": [strings], "errors": [issues], "warnings": [issues]},
// in that order and with no other key.
Json to_json(const ValidationReport& report);

}  // namespace tolm::format
