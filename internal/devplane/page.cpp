/*
 * Builds the HTML status page as one string from what the store returns. RenderPage writes the
 * head, then the section of waiting cases, the table of tasks and one TaskSection per newest task;
 * the first store error ends the whole page, so no partial page is returned. Text from the store
 * goes through HtmlEscape, in most places by way of Cell, so the helpers that describe steps and
 * reports return plain text. PageContentSecurityPolicy and RenderPage share kStyle and have to
 * agree on its exact bytes.
 */
#include "internal/devplane/page.h"

#include <algorithm>
#include <cstdio>

#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/runner/relay.h"

namespace vantorra::devplane {
namespace {

// The text is hashed for the policy and also written between the style tags, so both must use this
// constant unchanged; one added blank in the page would make the browser drop the style. The last
// four class names are the task statuses that the schema admits.
constexpr std::string_view kStyle =
    "body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222}"
    "h1{font-size:1.4em;margin:0}h2{font-size:1.15em;margin:1.6em 0 .4em}"
    "h3{font-size:1em;margin:1em 0 .3em}.note{color:#666;margin:.2em 0 1em}"
    "table{border-collapse:collapse;margin:.3em 0}"
    "th,td{border:1px solid #ccc;padding:.2em .6em;text-align:left;vertical-align:top}"
    "th{background:#f3f3f3}td.num{text-align:right}"
    ".completed{color:#186a1e}.failed{color:#a61b1b}.running{color:#1d4fa0}.queued{color:#666}";

// Escapes the text itself, so callers pass it raw; text escaped beforehand would show its
// references literally, "&" as "&amp;".
std::string Cell(std::string_view text, std::string_view cls = "") {
  std::string out = cls.empty() ? "<td>" : "<td class=\"" + std::string(cls) + "\">";
  out += HtmlEscape(text);
  out += "</td>";
  return out;
}

std::string Head(std::initializer_list<std::string_view> names) {
  std::string out = "<tr>";
  for (std::string_view n : names)
    out += "<th>" + HtmlEscape(n) + "</th>";
  return out + "</tr>";
}

// The tasks that wait for a person, with what to do next.
Result<std::string> WaitingSection(Store& store) {
  Result<std::vector<HumanCase>> cases = store.Cases();
  if (!cases) return platform::Fail(std::move(cases.error()));
  // An empty string is a success here: RenderPage appends it and the page has no such heading.
  if (cases->empty()) return std::string();
  std::string out = "<h2>Waiting for a person</h2><table>" +
                    Head({"task", "step", "failed with", "case", "ticket", "next"});
  for (const HumanCase& c : *cases) {
    std::string ticket = c.ticket_status;
    if (!c.handoff_mode.empty()) ticket += " (" + c.handoff_mode + ")";
    // The advice follows the ticket's progress: an unclaimed ticket has to be claimed first, a
    // claimed one in relay mode leads to the relay's address, and one claimed in another mode to
    // the browser window. Both claimed cases end with the assert command.
    std::string next;
    if (c.ticket_status != "claimed") {
      next = "devplane ticket --data DIR " + c.task_id + " claim --mode relay";
    } else if (c.handoff_mode == "relay") {
      // The page can only point to the token that claim printed, since the schema keeps no more
      // than its SHA-256.
      next = "open the runner's relay at http://" + std::string(runner::kRelayAddress) +
             "/ with the token that claim printed" + (c.relay_redeemed ? " (redeemed)" : "") +
             "; then devplane ticket --data DIR " + c.task_id + " assert";
    } else {
      next = "work in the browser window, then devplane ticket --data DIR " + c.task_id + " assert";
    }
    out += "<tr><td><a href=\"#" + HtmlEscape(c.task_id) + "\">" + HtmlEscape(c.task_id) +
           "</a></td>" + Cell(std::to_string(c.step_index)) + Cell(c.code) + Cell(c.status) +
           Cell(ticket) + Cell(next) + "</tr>";
  }
  return out + "</table>";
}

// Shows the position counted from 1 and capped at the count, as TaskTable does: index 0 of 4 reads
// "1/4", and a finished task with index 4 reads "4/4".
std::string StepText(const TaskRow& t) {
  std::string out =
      std::to_string(std::min(t.step_index + 1, t.step_count)) + "/" + std::to_string(t.step_count);
  if (!t.step_id.empty()) out += " " + t.step_id;
  return out;
}

Result<std::string> TaskSection(Store& store, const TaskRow& t, const PageOptions& options) {
  // Everything is read before any HTML is written, so a failed read returns its error and not half
  // a section.
  Result<std::vector<ReportRow>> reports = store.Reports(t.id);
  if (!reports) return platform::Fail(std::move(reports.error()));
  Result<std::vector<RecordRow>> records = store.Records(t.id);
  if (!records) return platform::Fail(std::move(records.error()));
  Result<CollectionSummary> summary = store.Summary(t.id);
  if (!summary) return platform::Fail(std::move(summary.error()));

  // This id is the target of the "#" links in the task table and in the waiting section, so all
  // three must write the task id the same way.
  std::string out = "<section id=\"" + HtmlEscape(t.id) + "\"><h2>" + HtmlEscape(t.id) + " · " +
                    HtmlEscape(t.workflow_name) + "</h2>";
  out += "<p class=\"note\"><span class=\"" + HtmlEscape(t.status) + "\">" + HtmlEscape(t.status) +
         "</span>";
  if (!t.error_code.empty()) out += " (" + HtmlEscape(t.error_code) + ")";
  out += " · workflow " + HtmlEscape(t.workflow_id) + " · account " +
         HtmlEscape(t.account_native_id) + " · " + HtmlEscape(t.origin) + "</p>";

  out += "<h3>Reports</h3>";
  if (reports->empty()) {
    out += "<p class=\"note\">No report yet.</p>";
  } else {
    // Index of the first report shown. With 350 reports and a limit of 300 it is 50, so reports 50
    // to 349 appear; the comparison comes first because the unsigned subtraction would wrap for a
    // shorter list.
    std::size_t first =
        reports->size() > options.max_reports ? reports->size() - options.max_reports : 0;
    if (first > 0) {
      out += "<p class=\"note\">The " + std::to_string(first) + " oldest reports are left out.</p>";
    }
    out += "<table>" + Head({"#", "time (UTC)", "kind", "step", "what"});
    for (std::size_t i = first; i < reports->size(); ++i) {
      const ReportRow& r = (*reports)[i];
      std::string step = std::to_string(r.step_index);
      // The lower bound is tested before the cast, which would turn a negative index into a huge
      // one. An index without a matching step id is shown as a bare number.
      if (r.step_index >= 0 && r.step_index < static_cast<std::int64_t>(t.step_ids.size())) {
        step += " " + t.step_ids[static_cast<std::size_t>(r.step_index)];
      }
      out += "<tr>" + Cell(std::to_string(r.seq), "num") + Cell(ClockText(r.received)) +
             Cell(r.kind) + Cell(step) + Cell(DescribeReport(r)) + "</tr>";
    }
    out += "</table>";
  }

  out += "<h3>Records</h3>";
  if (records->empty()) {
    out += "<p class=\"note\">No record collected.</p>";
  } else {
    out += "<table>" + Head({"page", "id", "status"});
    for (const RecordRow& r : *records) {
      out += "<tr>" + Cell(std::to_string(r.page), "num") + Cell(r.id) + Cell(r.status) + "</tr>";
    }
    out += "</table><p class=\"note\">" + std::to_string(summary->Pages) + " page(s), " +
           std::to_string(summary->Count) + " record(s), " +
           (summary->Complete ? "complete" : "not complete") + ", sha256 " +
           HtmlEscape(summary->Digest) + "</p>";
  }
  return out + "</section>";
}

}  // namespace

std::string ClockText(const Time& t) {
  // The zero time stands for "not set" and gives no text, so callers can append the result without
  // a test of their own.
  if (t.IsZero()) return "";
  Time::Civil c = t.UTC().Local();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", c.hour, c.minute, c.second);
  return buf;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of a reference just written is not escaped again. Both
  // kinds of quotes are replaced as well, which lets the result stand inside an attribute value.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Leaves out the kind of a receipt or an exception, because both callers print it next to this
// text. The result is plain text and may be empty, in which case ProgressLine drops its colon.
std::string DescribeReport(const ReportRow& r) {
  const RunnerRequest& q = r.request;
  // A report of kind "page" without page data falls through to the last line and is described by
  // its code.
  if (r.kind == "page" && q.Page) {
    return "page " + std::to_string(q.Page->Number) + ": " + std::to_string(q.Page->Count) +
           " record(s)" + (q.Page->Terminal ? ", last page" : "");
  }
  if (r.kind == "receipt" || r.kind == "assert-resume") {
    std::string out = std::to_string(q.Count) + " record(s)";
    if (!q.Origin.empty()) out += " at " + q.Origin;
    if (q.Closed) out += ", session closed";
    return out;
  }
  if (r.kind == "exception") {
    return q.BridgeCode.empty() ? q.Code : q.Code + " (bridge: " + q.BridgeCode + ")";
  }
  if (r.kind == "repair") return "proposes a repaired locator";
  return q.Code;
}

std::string PageContentSecurityPolicy() {
  // The last three directives are spelled out because default-src does not cover them. The style
  // hash is computed from kStyle, so an edit of the style needs no change here.
  return "default-src 'none'; style-src 'sha256-" +
         platform::Base64Encode(platform::Sha256(kStyle)) +
         "'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

Result<std::string> RenderPage(Store& store, const PageOptions& options) {
  Result<std::vector<TaskRow>> tasks = store.Tasks();
  if (!tasks) return platform::Fail(std::move(tasks.error()));
  std::string out =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"refresh\" content=\"" +
      std::to_string(options.refresh.count()) + "\"><title>devplane</title><style>" +
      std::string(kStyle) +
      "</style></head><body><header><h1>devplane</h1><p class=\"note\">The development control "
      "plane on 127.0.0.1, for development and tests only; it is not the production control "
      "plane. Updated " +
      HtmlEscape(ClockText(options.now)) + " UTC.</p></header><main>";

  Result<std::string> waiting = WaitingSection(store);
  if (!waiting) return platform::Fail(std::move(waiting.error()));
  out += *waiting;
  out += "<h2>Tasks</h2>";
  if (tasks->empty()) {
    out +=
        "<p class=\"note\">No task. Queue one with: devplane enqueue --data DIR --workflow FILE "
        "--account ID --origin URL</p>";
  } else {
    out += "<table>" + Head({"id", "state", "step", "attempts", "last report", "records"});
    // Walks the rows backwards to put the newest task first, which relies on the store listing the
    // oldest first.
    for (auto it = tasks->rbegin(); it != tasks->rend(); ++it) {
      std::string last = it->last_kind.empty() ? "" : it->last_kind + " " + ClockText(it->last_at);
      if (!it->last_code.empty()) last += " (" + it->last_code + ")";
      out += "<tr><td><a href=\"#" + HtmlEscape(it->id) + "\">" + HtmlEscape(it->id) + "</a></td>" +
             Cell(it->status, it->status) + Cell(StepText(*it)) +
             Cell(std::to_string(it->attempts), "num") + Cell(last) +
             Cell(std::to_string(it->records), "num") + "</tr>";
    }
    out += "</table>";
  }
  std::size_t shown = 0;
  // The limit applies to the detailed sections, not to the table above: with 25 tasks and a limit
  // of 20 there are 25 rows and 20 sections. Each section costs three store reads.
  for (auto it = tasks->rbegin(); it != tasks->rend() && shown < options.max_tasks; ++it, ++shown) {
    Result<std::string> section = TaskSection(store, *it, options);
    if (!section) return platform::Fail(std::move(section.error()));
    out += *section;
  }
  return out + "</main></body></html>\n";
}

}  // namespace vantorra::devplane
