// The command line's listings: the task table, the collected records as a table, CSV or JSON,
// and the progress line of one report.
//
//   out << TaskTable(*store->Tasks());
//   out << RecordsListing(task_id, records, summary, "csv").value();
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/devplane/store.h"

namespace vantorra::devplane {

// Columns ID, STATE (with the error code of a failed task), STEP ("2/4 collect"), LAST REPORT
// (kind and UTC time) and RECORDS, padded to their widths; "no tasks\n" for none.
std::string TaskTable(const std::vector<TaskRow>& tasks);

// The records in `format`: "table" (PAGE, ID, STATUS and a summary line; "no records
// collected" for a task without collected pages), "csv" (a header
// "page,id,status" and one quoted row per record) or "json" ({"task_id", "summary",
// "records": [{"page", "id", "status"}]}). Code: "format_unknown".
Result<std::string> RecordsListing(std::string_view task_id, const std::vector<RecordRow>& records,
                                   const CollectionSummary& summary, std::string_view format);

// "12:00:03  begin      step 2 collect" and, when there is more to say, ": " and
// DescribeReport (page.h). `step_id` is the id of the report's step ("" when unknown).
std::string ProgressLine(const ReportRow& report, std::string_view step_id);

}  // namespace vantorra::devplane
