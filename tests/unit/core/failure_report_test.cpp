/*
 * Runs small pieces of work through a wrapper that hands a thrown standard exception to a callback
 * and then lets the failure go on to the caller. The tests cover a result or void passed through,
 * the identity of the exception object, a callback that throws itself, and a thrown value with no
 * std::exception base.
 */
#include "core/failure_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"

namespace quarn {
namespace {

TEST(ReportingFailure, ASuccessIsReturnedUnreported) {
  std::vector<std::string> reports;
  const auto report = [&](const std::exception& e) { reports.emplace_back(e.what()); };
  EXPECT_EQ(reporting_failure(report, [] { return 42; }), 42);
  reporting_failure(report, [] {});
  EXPECT_TRUE(reports.empty());
}

TEST(ReportingFailure, TheSameErrorIsReportedAndThrownOn) {
  // Keeps the address the callback saw. Equal texts could come from a copy; equal addresses show
  // that the same object is thrown on, with its own type.
  const std::exception* reported = nullptr;
  try {
    reporting_failure([&](const std::exception& e) { reported = &e; },
                      []() -> int { throw Error("Disk full"); });
    FAIL() << "the failure must go on";
  } catch (const Error& e) {  // not sliced to std::exception
    EXPECT_STREQ(e.what(), "Disk full");
    EXPECT_EQ(reported, &e) << "the very error that was reported";
  }
}

TEST(ReportingFailure, AFailingReportReplacesTheError) {
  const auto report = [](const std::exception&) { throw Error("Engine went away"); };
  try {
    reporting_failure(report, [] { throw Error("Disk full"); });
    FAIL() << "the failure must go on";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Engine went away");
  }
}

TEST(ReportingFailure, WhatIsNoStandardErrorPassesUnreported) {
  bool reported = false;
  EXPECT_THROW(reporting_failure([&](const std::exception&) { reported = true; }, [] { throw 7; }),
               int);
  EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace quarn
