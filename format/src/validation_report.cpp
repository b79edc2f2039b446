/*
 * Collects validation issues and turns them into a report, then into JSON. Each issue is counted
 * by code, sorted into errors or warnings, and stored with its text passed through
 * `utf8_sanitize`. `finish_report` takes the builder's lists over, and only errors make a document
 * invalid. Relaxed codes must be set before issues are added, since stored ones are not sorted
 * again.
 */
#include "tolm/format/validation_report.h"

#include <algorithm>
#include <utility>

#include "tolm/format/text.h"

namespace tolm::format {

void ReportBuilder::add_issue(bool as_warning, std::string_view code, std::string_view message,
                              std::string_view where) {
  auto count = issue_counts_.find(code);
  if (count == issue_counts_.end()) count = issue_counts_.emplace(std::string(code), 0).first;
  // The count goes up even for dropped issues, and errors and warnings with the same code share
  // one limit.
  if (++count->second > max_issues_per_code) return;
  auto& list = as_warning ? warnings_ : errors_;
  list.push_back({utf8_sanitize(code), utf8_sanitize(message), utf8_sanitize(where)});
}

void ReportBuilder::add(std::string_view code, std::string_view message, std::string_view where) {
  add_issue(is_warning_code(code), code, message, where);
}

bool ReportBuilder::is_warning_code(std::string_view code) const {
  // E003 is a warning despite its E prefix.
  if (code.starts_with('W') || code == "E003") return true;
  return std::find(relaxed_codes_.begin(), relaxed_codes_.end(), code) != relaxed_codes_.end();
}

void ReportBuilder::set_relaxed_codes(std::vector<std::string> codes) { relaxed_codes_ = std::move(codes); }

ValidationReport finish_report(ReportBuilder builder, std::optional<std::string> version,
                               std::vector<std::string> profile) {
  ValidationReport report;
  // Read before `errors_` is moved from below.
  report.valid = builder.errors_.empty();
  if (version) report.version = utf8_sanitize(*version);
  for (std::string& word : profile) word = utf8_sanitize(word);
  report.profile = std::move(profile);
  report.errors = std::move(builder.errors_);
  report.warnings = std::move(builder.warnings_);
  return report;
}

Json to_json(const Issue& issue) {
  return Json::object({{"code", issue.code}, {"message", issue.message}, {"where", issue.where}});
}

Json to_json(const ValidationReport& report) {
  auto issues = [](const std::vector<Issue>& list) {
    Json array = Json::array();
    for (const Issue& issue : list) array.push_back(to_json(issue));
    return array;
  };
  Json out = Json::object();
  out["valid"] = report.valid;
  // The key is written even when there is no version.
  out["version"] = report.version ? Json(*report.version) : Json();
  out["profile"] = Json::array();
  for (const std::string& word : report.profile) out["profile"].push_back(word);
  out["errors"] = issues(report.errors);
  out["warnings"] = issues(report.warnings);
  return out;
}

}  // namespace tolm::format
