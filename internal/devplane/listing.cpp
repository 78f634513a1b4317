/*
 * Turns rows already read from the store into text for the command line. TaskTable and the table
 * format of RecordsListing build rows of string cells, header first, and hand them to Columns,
 * which works out the widths; the CSV and JSON formats bypass it, through CsvField and through a
 * RecordsDocument given to the JSON binding. Nothing is kept between calls. ClockText and
 * DescribeReport are shared with the status page, so a change there shows in both outputs.
 */
#include "internal/devplane/listing.h"

#include <algorithm>

#include "internal/devplane/page.h"
#include "internal/platform/json_binding.h"

namespace vantorra::devplane {
namespace {

namespace json = platform::json;

// Rows of cells written as columns two blanks apart, the last one unpadded.
std::string Columns(const std::vector<std::vector<std::string>>& rows) {
  // One width per column, in bytes. It grows when a longer row turns up, so rows may differ in
  // length.
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The widths come from these same rows, so the subtraction cannot wrap below zero. With a
      // width of 6, "ID" is followed by 6 - 2 + 2 = 6 blanks.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled, so a"b becomes "a""b". Line breaks force quoting
    // too, since a bare one would end the row early.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

struct RecordEntry {
  std::int64_t Page = 0;
  std::string ID{};
  std::string Status{};
};
// Ties the JSON keys to the members for json::Canonical, so a member can be renamed without
// changing the output.
constexpr auto jsonFields(json::Tag<RecordEntry>) {
  using json::Field;
  return json::Fields(Field{"page", &RecordEntry::Page}, Field{"id", &RecordEntry::ID},
                      Field{"status", &RecordEntry::Status});
}

struct RecordsDocument {
  std::string TaskID{};
  CollectionSummary Summary{};
  json::List<RecordEntry> Records{};
};
constexpr auto jsonFields(json::Tag<RecordsDocument>) {
  using json::Field;
  return json::Fields(Field{"task_id", &RecordsDocument::TaskID},
                      Field{"summary", &RecordsDocument::Summary},
                      Field{"records", &RecordsDocument::Records});
}

}  // namespace

std::string TaskTable(const std::vector<TaskRow>& tasks) {
  if (tasks.empty()) return "no tasks\n";
  std::vector<std::vector<std::string>> rows = {{"ID", "STATE", "STEP", "LAST REPORT", "RECORDS"}};
  for (const TaskRow& t : tasks) {
    std::string state = t.status;
    if (!t.error_code.empty()) state += " (" + t.error_code + ")";
    // step_index counts from 0 and may equal step_count once the steps are done, hence the cap:
    // index 1 of 4 gives "2/4", index 4 gives "4/4" and not "5/4".
    std::string step = std::to_string(std::min(t.step_index + 1, t.step_count)) + "/" +
                       std::to_string(t.step_count);
    if (!t.step_id.empty()) step += " " + t.step_id;
    std::string last = t.last_kind.empty() ? "-" : t.last_kind + " " + ClockText(t.last_at);
    rows.push_back({t.id, state, step, last, std::to_string(t.records)});
  }
  return Columns(rows);
}

Result<std::string> RecordsListing(std::string_view task_id, const std::vector<RecordRow>& records,
                                   const CollectionSummary& summary, std::string_view format) {
  if (format == "table") {
    // Both tests are needed: pages may have been collected that held no record, and then the
    // summary line still follows "no records".
    if (records.empty() && summary.Pages == 0) return std::string("no records collected\n");
    std::vector<std::vector<std::string>> rows = {{"PAGE", "ID", "STATUS"}};
    for (const RecordRow& r : records)
      rows.push_back({std::to_string(r.page), r.id, r.status});
    std::string out = records.empty() ? "no records\n" : Columns(rows);
    out += std::to_string(summary.Pages) + " page(s), " + std::to_string(summary.Count) +
           " record(s), " + (summary.Complete ? "complete" : "not complete");
    if (!summary.Digest.empty()) out += ", sha256 " + summary.Digest;
    return out + "\n";
  }
  if (format == "csv") {
    // The header is written even without records, so the output has its column names in that case
    // too.
    std::string out = "page,id,status\n";
    for (const RecordRow& r : records) {
      out += std::to_string(r.page) + "," + CsvField(r.id) + "," + CsvField(r.status) + "\n";
    }
    return out;
  }
  if (format == "json") {
    RecordsDocument doc{.TaskID = std::string(task_id),
                        .Summary = summary,
                        .Records = json::List<RecordEntry>::Empty()};
    for (const RecordRow& r : records)
      doc.Records.push_back(RecordEntry{.Page = r.page, .ID = r.id, .Status = r.status});
    Result<std::string> text = json::Canonical(doc);
    if (!text) return platform::Fail(std::move(text.error()));
    return *text + "\n";
  }
  return platform::Fail("format_unknown", "the format is table, csv or json");
}

std::string ProgressLine(const ReportRow& report, std::string_view step_id) {
  std::string kind = report.kind;
  // Nine is the length of "heartbeat". The size test matters because resize would cut a longer
  // kind such as "assert-resume".
  if (kind.size() < 9) kind.resize(9, ' ');
  std::string out =
      ClockText(report.received) + "  " + kind + "  step " + std::to_string(report.step_index);
  if (!step_id.empty()) out += " " + std::string(step_id);
  std::string what = DescribeReport(report);
  if (!what.empty()) out += ": " + what;
  return out;
}

}  // namespace vantorra::devplane
