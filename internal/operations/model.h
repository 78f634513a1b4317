// The task and workflow records the runner and the control plane exchange, in one include: the
// leased `Assignment` (task_records.h), the signed workflow (workflow_records.h) and envelope
// (envelope_records.h), the money records (budget_records.h), the `RunnerRequest` of every task
// report with the evidence inside it (report_records.h, evidence_records.h) and the channel,
// video and model-decision records. Plain values, copied freely; no record has behaviour. Every
// member of every record has a default initialiser, so a designated initialiser may name only
// the members it sets (g++ warns about missing initialisers otherwise). A user of a few records
// includes their own header instead.
//
//   Result<Assignment> a = platform::json::Read<Assignment>(body);  // lenient reading
//   Result<std::string> d = digest(a->Workflow);                      // digest.h
#pragma once

#include "internal/operations/budget_records.h"
#include "internal/operations/channel_records.h"
#include "internal/operations/codex_records.h"
#include "internal/operations/envelope_records.h"
#include "internal/operations/evidence_records.h"
#include "internal/operations/report_records.h"
#include "internal/operations/task_records.h"
#include "internal/operations/video_records.h"
#include "internal/operations/workflow_records.h"
