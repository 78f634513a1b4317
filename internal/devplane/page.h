// The read-only status page of the development control plane: every task with its state, its
// reports in arrival order and its collected records, newest task first. The page reloads itself
// (a refresh meta field) and holds no script; its one inline style is allowed by hash.
//
//   std::string csp = PageContentSecurityPolicy();
//   Result<std::string> html = RenderPage(store, {.refresh = 2s, .now = Time::Now()});
//
// Any thread (the store serialises its own reads).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "internal/devplane/store.h"

namespace vantorra::devplane {

struct PageOptions {
  std::chrono::seconds refresh{2};
  Time now{};
  std::size_t max_tasks = 20;     // the newest tasks shown in full
  std::size_t max_reports = 300;  // the latest reports shown per task
};

// The page's Content-Security-Policy: nothing may load; its inline style is allowed by its
// SHA-256; no framing, no base, no forms.
std::string PageContentSecurityPolicy();

Result<std::string> RenderPage(Store& store, const PageOptions& options);

// The time of day of `t` in UTC, "HH:MM:SS"; "" for the zero time.
std::string ClockText(const Time& t);

// `text` with &, <, >, " and ' written as character references.
std::string HtmlEscape(std::string_view text);

// A one-line description of a report for people: "page 2: 5 records", "receipt: 5 records at
// https://...", "exception step_timeout", "heartbeat".
std::string DescribeReport(const ReportRow& report);

}  // namespace vantorra::devplane
