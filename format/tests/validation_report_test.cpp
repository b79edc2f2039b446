/*
 * Checks how findings gathered in a ReportBuilder end up in a ValidationReport and then in JSON. A
 * test fills a builder, moves it into finish_report together with a version and a profile list,
 * and reads the two issue lists and the valid flag back. The relaxed list acts on the add calls
 * that follow it, so the order of calls on the builder is part of what is tested.
 */
#include "tolm/format/validation_report.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "issue_print.h"

namespace tolm::format {
namespace {

TEST(ReportBuilder, SeverityFollowsTheCodeAndTheRelaxedList) {
  ReportBuilder builder;
  builder.add("E003", "gzip", "container");
  builder.add("W102", "count", "documents.unit_count");
  builder.add("E041", "type before", "units/u1");
  // The list is not applied backwards: the E041 already added stays an error, and the one added
  // after this call becomes a warning.
  builder.set_relaxed_codes({"E041", "E032"});
  builder.add("E041", "type after", "units/u2");
  builder.add("E032", "dtype", "s1");
  builder.add("E040", "shape", "units/u3");
  // The flag picks the list here; the same code given to plain add is an error, as the next test
  // shows.
  builder.add_issue(/*as_warning=*/true, "E090", "forced", "units");

  ValidationReport report = finish_report(std::move(builder), "5.1", {"semantic"});
  const std::vector<Issue> errors{{"E041", "type before", "units/u1"}, {"E040", "shape", "units/u3"}};
  const std::vector<Issue> warnings{{"E003", "gzip", "container"},   {"W102", "count", "documents.unit_count"},
                                    {"E041", "type after", "units/u2"}, {"E032", "dtype", "s1"},
                                    {"E090", "forced", "units"}};
  EXPECT_EQ(report.errors, errors);
  EXPECT_EQ(report.warnings, warnings);
  EXPECT_FALSE(report.valid);
  EXPECT_EQ(report.version, "5.1");
  EXPECT_EQ(report.profile, std::vector<std::string>{"semantic"});
}

TEST(ReportBuilder, KeepsFiftyIssuesPerCodeAcrossBothLists) {
  ReportBuilder builder;
  // The cap of 50 counts a code's issues in both lists together. These 30 errors leave room for 20
  // warnings, so w0 to w19 are kept and w20 to w29 are dropped.
  for (int i = 0; i < 30; ++i) builder.add("E041", "unknown", fmt::format("units/e{}", i));
  builder.set_relaxed_codes({"E041"});
  for (int i = 0; i < 30; ++i) builder.add("E041", "unknown", fmt::format("units/w{}", i));
  for (int i = 0; i < 60; ++i) builder.add("E040", "bad", fmt::format("units/b{}", i));
  builder.add("E090", "positions", "units");

  ValidationReport report = finish_report(std::move(builder), std::nullopt, {});
  ASSERT_EQ(report.errors.size(), 30u + 50u + 1u);
  ASSERT_EQ(report.warnings.size(), 20u);
  EXPECT_EQ(report.warnings.back().where, "units/w19");
  // Errors keep their order of arrival: E041 fills indexes 0 to 29, b0 to b49 fill 30 to 79, and
  // E090 follows because its code has a count of its own.
  EXPECT_EQ(report.errors[79].where, "units/b49");
  EXPECT_EQ(report.errors.back().code, "E090");
}

TEST(ReportBuilder, OnlyWarningsLeaveTheReportValid) {
  ReportBuilder builder;
  builder.add("E003", "TOLM 5.0 files must not be gzip-wrapped", "container");
  builder.add("W110", "legacy TOLM 4.0 file", "header");
  ValidationReport report = finish_report(std::move(builder), "5.0", {});
  EXPECT_TRUE(report.valid);
  EXPECT_EQ(report.warnings.size(), 2u);
}

TEST(ReportBuilder, IllFormedTextsBecomeReplacementCharacters) {
  ReportBuilder builder;
  // The literal is split because a hex escape takes in every hex digit that follows, and `b` is
  // one.
  builder.add("E040", "anchor is not valid JSON", "units/a\xFF" "b");
  ValidationReport report = finish_report(std::move(builder), "4.\xC3", {"x\xFE"});
  EXPECT_EQ(report.errors.at(0).where, "units/a\xEF\xBF\xBD" "b");
  EXPECT_EQ(report.version, "4.\xEF\xBF\xBD");
  EXPECT_EQ(report.profile, std::vector<std::string>{"x\xEF\xBF\xBD"});
  EXPECT_NO_THROW((void)to_json(report).dump());
}

TEST(ReportJson, KeysInTheirOrder) {
  ValidationReport clean = finish_report(ReportBuilder(), "5.0", {});
  EXPECT_EQ(json_compact(to_json(clean)), R"({"valid":true,"version":"5.0","profile":[],"errors":[],"warnings":[]})");

  ReportBuilder builder;
  builder.add("E001", "I/O error: gone", "/tmp/x.tolm");
  builder.add("W100", "profile `semantic` without vectors", "tolm_meta.profile");
  // Without a version the key stays in the JSON with the value null.
  ValidationReport failed = finish_report(std::move(builder), std::nullopt, {"semantic", "media"});
  EXPECT_EQ(json_compact(to_json(failed)),
            R"({"valid":false,"version":null,"profile":["semantic","media"],)"
            R"("errors":[{"code":"E001","message":"I/O error: gone","where":"/tmp/x.tolm"}],)"
            R"("warnings":[{"code":"W100","message":"profile `semantic` without vectors","where":"tolm_meta.profile"}]})");
}

}  // namespace
}  // namespace tolm::format
