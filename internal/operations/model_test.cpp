// Reading and canonical writing of the task and workflow records: the edge cases of the
// encoding, a control-plane document read leniently, and the type rules of reading.
#include "internal/operations/model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::operations {
namespace {

using platform::CodeOf;
using platform::Result;
using platform::Time;

// Reads `doc` leniently as a T and writes it canonically; "error: <code>" when either fails.
template <class T>
std::string Recode(std::string_view doc) {
  // A failed read returns here, before anything dereferences the record. The error text starts
  // with "error: " while every expected document in the table starts with a brace, so a failure
  // can't match by accident and its code appears in the test output.
  Result<T> record = json::Read<T>(doc);
  if (!record) return "error: " + record.error().code();
  // Writing can fail even though reading succeeded, so it needs its own check; a time past year
  // 9999 is one such value, shown by the last test.
  Result<std::string> bytes = json::Canonical(*record);
  if (!bytes) return "error: " + bytes.error().code();
  return *bytes;
}

// One row of the encoding table. The record type is hidden behind a plain function pointer: each
// instantiation of Recode has the same signature, so a single array can mix Step, Workflow, Spend
// and the others.
struct RecodeCase {
  std::string_view name;
  std::string (*recode)(std::string_view);
  std::string doc;
  // Owns its text because some rows build it with operator+ from a shared fragment; a view of that
  // temporary would dangle once the array is initialised.
  std::string want;
};

// What an otherwise empty Workflow looks like after its assets map, closing brace included. A row
// supplies the opening brace and the assets member, so "{}" is expected as {"assets_sha256":null,
// followed by this text. No inspection_version appears, since that member is left out when empty,
// whereas the other empty strings are written. A new Workflow member that is written when empty
// must be added here in its declared position.
const std::string kWorkflowAfterAssets =
    R"("id":"","name":"","platform":"","capability":"","data_scope":"","version":"",)"
    R"("status":"","rollout_percent":0,"sha256":"","signature":"","public_key":"",)"
    R"("steps":null,"created_at":"0001-01-01T00:00:00Z"})";
// The front of an otherwise empty AnalyticsReport, opening brace and trailing comma included, so
// that a row only adds "values" and the closing brace.
const std::string kReportHead =
    R"({"period_start":"","period_end":"","timezone":"","currency":"",)";

// Absent, null and empty are distinct inputs. For ordinary lists and maps the first two are
// written as null and the last as [] or {}, so the reader has to remember which one it saw. Two
// kinds of member depart from this: a locator is an object even when absent or null, and an
// omitted list such as skc_options disappears when empty.
TEST(CanonicalEncodingTest, KeepsTheShapeTheDocumentHad) {
  const RecodeCase cases[] = {
      {"empty locator is written as an empty object", &Recode<Step>, R"({"id":"s1"})",
       R"({"id":"s1","action":"","locator":{},"timeout_seconds":0})"},
      {"null locator is an empty locator", &Recode<Step>, R"({"locator":null})",
       R"({"id":"","action":"","locator":{},"timeout_seconds":0})"},
      {"absent assets map is null", &Recode<Workflow>, "{}",
       R"({"assets_sha256":null,)" + kWorkflowAfterAssets},
      {"empty assets map stays empty", &Recode<Workflow>, R"({"assets_sha256":{}})",
       R"({"assets_sha256":{},)" + kWorkflowAfterAssets},
      {"absent list is null", &Recode<AnalyticsReport>, "{}", kReportHead + R"("values":null})"},
      {"null list is null", &Recode<AnalyticsReport>, R"({"values":null})",
       kReportHead + R"("values":null})"},
      {"empty list stays empty", &Recode<AnalyticsReport>, R"({"values":[]})",
       kReportHead + R"("values":[]})"},
      {"empty omitted list is left out", &Recode<ChannelQuota>, R"({"unit":"u","skc_options":[]})",
       R"({"unit":"u"})"},
      {"empty map stays empty", &Recode<ChannelInput>, R"({"values":{}})",
       R"({"values":{},"before_values":null,"external_id":"","upload_sha256":"","filename":"",)"
       R"("recovery_only":false})"},
      {"map entries sorted by key bytes", &Recode<CodexBusinessRow>,
       R"({"fields":{"b":"2","B":"3","a":"1","":"0"}})",
       R"({"fields":{"":"0","B":"3","a":"1","b":"2"}})"},
      {"less-than, greater-than and ampersand escaped", &Recode<Record>,
       R"({"id":"a<b>&c","status":"x"})", R"({"id":"a\u003cb\u003e\u0026c","status":"x"})"},
      {"control characters and line separators escaped", &Recode<Record>,
       R"({"id":"\t\n\r\b\f\u0001\u001f","status":"\u2028\u2029\"\\/"})",
       R"({"id":"\t\n\r\b\f\u0001\u001f","status":"\u2028\u2029\"\\/"})"},
      {"non-ASCII text written raw", &Recode<Record>, R"({"id":"\u00e7\u00e3o","status":""})",
       "{\"id\":\"\xc3\xa7\xc3\xa3o\",\"status\":\"\"}"},
      {"offset +00:00 written as Z", &Recode<SessionClose>,
       R"({"confirmed_at":"2026-03-01T12:00:00+00:00"})",
       R"({"session_id":"","confirmed_at":"2026-03-01T12:00:00Z","method":""})"},
      {"fraction trimmed to .5", &Recode<SessionClose>,
       R"({"confirmed_at":"2026-03-01T12:00:00.500000000Z"})",
       R"({"session_id":"","confirmed_at":"2026-03-01T12:00:00.5Z","method":""})"},
      {"zero fraction dropped, other offset kept", &Recode<SessionClose>,
       R"({"confirmed_at":"2026-03-01T09:00:00.000-03:00"})",
       R"({"session_id":"","confirmed_at":"2026-03-01T09:00:00-03:00","method":""})"},
      {"members in declaration order, not alphabetical", &Recode<Spend>,
       R"({"units":3,"amount_minor":1999,"currency":"BRL"})",
       R"({"currency":"BRL","amount_minor":1999,"units":3})"},
      {"keys matched in any case, unknown keys ignored", &Recode<Record>,
       R"({"ID":"x","sTaTuS":"y","other":{"deep":[1,2]},"idx":1})", R"({"id":"x","status":"y"})"},
      {"absent nullable value written as null", &Recode<VideoValue>,
       R"({"metric":"gmv","value":null})",
       R"({"metric":"gmv","value":null,"decimal_places":0,"unit":""})"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row name tells
  // which one failed.
  for (const RecodeCase& c : cases) {
    EXPECT_EQ(c.recode(c.doc), c.want) << c.name;
  }
}

// The flag has three inputs but two stored states: absent and null both leave the optional empty,
// while an explicit false is kept as a value. Merging false into the empty state would change the
// written bytes.
TEST(CanonicalEncodingTest, NullableFlagKeepsAbsentApartFromFalse) {
  Result<VideoRequest> absent = json::Read<VideoRequest>("{}");
  Result<VideoRequest> isFalse =
      json::Read<VideoRequest>(R"({"require_advertiser_identity":false})");
  Result<VideoRequest> isNull = json::Read<VideoRequest>(R"({"require_advertiser_identity":null})");
  // Stops the test if a read failed, because the lines below dereference all three results.
  ASSERT_TRUE(absent && isFalse && isNull);
  EXPECT_FALSE(absent->RequireAdvertiserIdentity.has_value());
  EXPECT_FALSE(isNull->RequireAdvertiserIdentity.has_value());
  ASSERT_TRUE(isFalse->RequireAdvertiserIdentity.has_value());
  // The arrow binds tighter than the star, so this reads the bool inside the optional, not the
  // Result around the record.
  EXPECT_FALSE(*isFalse->RequireAdvertiserIdentity);

  Result<std::string> a = json::Canonical(*absent);
  Result<std::string> f = json::Canonical(*isFalse);
  ASSERT_TRUE(a && f);
  // An empty flag is left out altogether, unlike the "value" member of VideoValue, which is
  // written as null when empty.
  EXPECT_EQ(a->find("require_advertiser_identity"), std::string::npos);
  // Matching the end of the text, with the leading comma and closing brace, also pins the flag as
  // the last member written.
  EXPECT_TRUE(f->ends_with(R"(,"require_advertiser_identity":false})")) << *f;
}

// Here the time comes from code, so there is no source spelling to carry over. The fraction is
// derived from the nanoseconds alone: 500,000,000 would be .500000000 and loses its trailing zeros
// to become .5, the same text the parsed case above yields.
TEST(CanonicalEncodingTest, WritesAConstructedHalfSecondAsPointFive) {
  // Designated initialisers have to follow the declaration order of the members, which is also the
  // order in which they are written.
  SessionClose close{
      .Session = "s",
      .Confirmed = Time::FromUnix(1772366400, 500'000'000).value(),  // 2026-03-01T12:00Z
      .Method = "m"};
  Result<std::string> bytes = json::Canonical(close);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, R"({"session_id":"s","confirmed_at":"2026-03-01T12:00:00.5Z","method":"m"})");
}

// A pretty-printed assignment with keys permuted and in mixed case, unknown members at every
// level, and times in non-canonical spellings, as a control plane might send it.
constexpr std::string_view kControlPlaneAssignment = R"(
{
  "server_time" : "2026-03-01T12:00:00Z",
  "Account" : {
    "Updated_At" : "2026-03-01T09:00:00+00:00",
    "LAUNCHABLE" : true,
    "platform" : "tiktok-shop",
    "Name" : "Loja Centro",
    "ID" : "acc-1",
    "Native_ID" : "42",
    "region" : "BR",
    "Runner_Id" : "runner-7",
    "extra" : { "ignored" : [ 1, 2, 3 ] }
  },
  "command" : null,
  "AUTHORIZATION" : {
    "Workflow_SHA256" : "ab12",
    "Expires_At" : "2026-03-02T08:00:00.500-03:00",
    "Allowed_Origins" : [ "https://seller-br.tiktok.com" ],
    "data_scopes" : [ "orders" ],
    "allowed_capabilities" : [ "orders.read" ],
    "allowed_verifications" : [ ],
    "Issuer" : "control-plane",
    "Signature" : "ZW52",
    "Policy_Version" : "agent-first.v1",
    "max_records" : 1000,
    "Used_Runs" : 1,
    "MAX_RUNS" : 5,
    "Store_Account_ID" : "acc-1",
    "Id" : "env-1",
    "unknown_member" : null
  },
  "Workflow" : {
    "Steps" : [
      {
        "Timeout_Seconds" : 20,
        "Locator" : { "Name" : "Pedidos", "Role" : "link" },
        "Action" : "navigate",
        "Path" : "/order",
        "ID" : "s1",
        "future_flag" : true
      },
      {
        "Collection" : {
          "Max_Page_Records" : 50,
          "max_pages" : 3,
          "Current_Page" : { "selector" : ".page" },
          "Next" : { "Selector" : "button.next" }
        },
        "locator" : { },
        "timeout_seconds" : 15,
        "expect" : "orders",
        "action" : "assert",
        "id" : "s2"
      }
    ],
    "Assets_SHA256" : { "orders/list.js" : "1111", "catalog/a.json" : "2222" },
    "Created_At" : "2026-03-01T12:00:00.000Z",
    "Public_Key" : "a2V5",
    "Signature" : "c2ln",
    "SHA256" : "ab12",
    "Rollout_Percent" : 100,
    "Status" : "active",
    "Version" : "4",
    "Data_Scope" : "orders",
    "Capability" : "orders.read",
    "Platform" : "tiktok-shop",
    "Name" : "Pedidos & <mais>",
    "ID" : "wf-1",
    "Inspection_Version" : "tiktok-orders.v4-br"
  },
  "Task" : {
    "Steps" : [ ],
    "Dry_Run" : false,
    "Updated_At" : "2026-03-01T11:59:00Z",
    "Created_At" : "2026-03-01T08:59:00-03:00",
    "Lease_Expires_At" : "2026-03-01T12:10:00.250Z",
    "Lease_ID" : "lease-1",
    "Status" : "leased",
    "Origin" : "https://seller-br.tiktok.com",
    "Request_Hash" : "rh",
    "Idempotency_Key" : "idem-1",
    "Authorization_ID" : "env-1",
    "Workflow_Version_ID" : "wf-1",
    "Store_Account_ID" : "acc-1",
    "ID" : "task-1",
    "Deadline" : "2026-03-01T13:00:00Z",
    "Step_Index" : 0,
    "Attempts" : 1,
    "priority" : 9
  }
}
)";

// The expected bytes for the document above, with members in declaration order and unknown ones
// dropped. Times keep their offset but lose spare digits: .250Z becomes .25Z, .000Z becomes Z and
// +00:00 becomes Z, while -03:00 stays. The null command is left out, yet "revoked", which the
// document never mentions, is written as false. Empty lists remain [], and the assets are sorted,
// so "catalog/a.json" comes before "orders/list.js". Changing a record's member order or its
// omission rules changes this text.
constexpr std::string_view kControlPlaneAssignmentCanonical =
    R"({"task":{"deadline":"2026-03-01T13:00:00Z","id":"task-1","store_account_id":"acc-1",)"
    R"("workflow_version_id":"wf-1","authorization_id":"env-1","idempotency_key":"idem-1",)"
    R"("request_hash":"rh","origin":"https://seller-br.tiktok.com","status":"leased",)"
    R"("lease_id":"lease-1","lease_expires_at":"2026-03-01T12:10:00.25Z","step_index":0,)"
    R"("steps":[],"attempts":1,"created_at":"2026-03-01T08:59:00-03:00",)"
    R"("updated_at":"2026-03-01T11:59:00Z","dry_run":false},)"
    R"("workflow":{"inspection_version":"tiktok-orders.v4-br",)"
    R"("assets_sha256":{"catalog/a.json":"2222","orders/list.js":"1111"},"id":"wf-1",)"
    R"("name":"Pedidos \u0026 \u003cmais\u003e","platform":"tiktok-shop",)"
    R"("capability":"orders.read","data_scope":"orders","version":"4","status":"active",)"
    R"("rollout_percent":100,"sha256":"ab12","signature":"c2ln","public_key":"a2V5",)"
    R"("steps":[{"id":"s1","action":"navigate","path":"/order",)"
    R"("locator":{"role":"link","name":"Pedidos"},"timeout_seconds":20},)"
    R"({"collection":{"next":{"selector":"button.next"},"current_page":{"selector":".page"},)"
    R"("max_pages":3,"max_page_records":50},"id":"s2","action":"assert","locator":{},)"
    R"("expect":"orders","timeout_seconds":15}],"created_at":"2026-03-01T12:00:00Z"},)"
    R"("authorization":{"id":"env-1","store_account_id":"acc-1",)"
    R"("allowed_capabilities":["orders.read"],"allowed_origins":["https://seller-br.tiktok.com"],)"
    R"("data_scopes":["orders"],"allowed_verifications":[],"max_runs":5,"used_runs":1,)"
    R"("max_records":1000,"expires_at":"2026-03-02T08:00:00.5-03:00",)"
    R"("policy_version":"agent-first.v1","workflow_sha256":"ab12","signature":"ZW52",)"
    R"("revoked":false,"issuer":"control-plane"},)"
    R"("account":{"native_id":"42","id":"acc-1","name":"Loja Centro","platform":"tiktok-shop",)"
    R"("region":"BR","runner_id":"runner-7","launchable":true,)"
    R"("updated_at":"2026-03-01T09:00:00Z"}})";

// A few members are checked on the record before anything is written, so a reading fault shows up
// separately from a writing fault.
TEST(ControlPlaneDocumentTest, PrettyPermutedMixedCaseAssignmentIsWrittenCanonically) {
  Result<Assignment> a = json::Read<Assignment>(kControlPlaneAssignment);
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(a->Command.has_value());
  // An ASSERT, because the next line indexes the first step.
  ASSERT_EQ(a->Workflow.Steps.size(), 2u);
  // Case-insensitive key matching has to hold at depth too: this value sits under "Workflow",
  // "Steps", "Locator" and "Role".
  EXPECT_EQ(a->Workflow.Steps[0].Locator.Role, "link");
  // The JSON member "authorization" is held in Envelope. Its offset survives reading as -10800
  // seconds; normalising to UTC would keep the instant but write 11:00:00.5Z instead of
  // 08:00:00.5-03:00.
  EXPECT_EQ(a->Envelope.Expires.OffsetSeconds(), -3 * 3600);

  Result<std::string> bytes = json::Canonical(*a);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, kControlPlaneAssignmentCanonical);

  // The canonical form is a fixed point: reading it again changes nothing.
  Result<Assignment> again = json::Read<Assignment>(*bytes);
  ASSERT_TRUE(again) << again.error();
  // Comparing records instead of bytes also catches a member that is read but not written, since
  // it would come back with its default.
  EXPECT_TRUE(*again == *a);
}

// One row of the reading table. All rows use RunnerRequest because its members cover integers,
// strings, bools, times, lists and nested records.
struct StrictnessCase {
  std::string_view name;
  std::string doc;        // a runner request
  std::string_view code;  // "" when reading succeeds
  // Compared only when reading is expected to succeed, so error rows leave it empty.
  RunnerRequest want;
};

// Two rules are held apart: null is accepted for each kind of member tried and gives the same
// record as leaving it out, whereas a value of another type is refused without conversion, so "12"
// is not taken as 12.
TEST(ReadingTest, RefusesWrongJsonTypesAndAcceptsNullAsZero) {
  // The smallest value can't be written as a plain literal, because 9223372036854775808 overflows
  // a signed 64-bit integer before the minus sign applies; numeric_limits avoids that.
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Integers are judged by spelling as well as value: 1.0 and 1e2 are whole numbers yet refused,
  // while -0 reads as 0. The range rows sit one step either side of each limit. A badly spelled
  // time counts as a type mismatch, as does a wrong type deep inside nested records. json_invalid
  // is expected only where the text is not one complete JSON value, either cut short or followed
  // by a second value.
  const StrictnessCase cases[] = {
      {"int with a fraction", R"({"index":1.0})", "json_type_mismatch", {}},
      {"int in exponent form", R"({"index":1e2})", "json_type_mismatch", {}},
      {"int as text", R"({"index":"12"})", "json_type_mismatch", {}},
      {"int beyond 64 bits", R"({"index":9223372036854775808})", "json_type_mismatch", {}},
      {"int below 64 bits", R"({"index":-9223372036854775809})", "json_type_mismatch", {}},
      {"int as bool", R"({"index":true})", "json_type_mismatch", {}},
      {"largest int", R"({"index":9223372036854775807})", "", {.Index = kMax}},
      {"smallest int", R"({"index":-9223372036854775808})", "", {.Index = kMin}},
      {"negative zero is zero", R"({"index":-0})", "", {}},
      {"plain int", R"({"index":-42})", "", {.Index = -42}},
      {"null int", R"({"index":null})", "", {}},
      {"null string", R"({"lease_id":null})", "", {}},
      {"null time", R"({"message_at":null})", "", {}},
      {"null record", R"({"proposed_locator":null})", "", {}},
      {"null optional record", R"({"spend":null})", "", {}},
      {"null bool", R"({"ambiguous":null})", "", {}},
      {"bool for a string", R"({"lease_id":true})", "json_type_mismatch", {}},
      {"number for a string", R"({"lease_id":7})", "json_type_mismatch", {}},
      {"text for a bool", R"({"ambiguous":"true"})", "json_type_mismatch", {}},
      {"lower-case t in a time",
       R"({"message_at":"2026-03-01t12:00:00Z"})",
       "json_type_mismatch",
       {}},
      {"time without offset", R"({"message_at":"2026-03-01T12:00:00"})", "json_type_mismatch", {}},
      {"number for a time", R"({"message_at":0})", "json_type_mismatch", {}},
      {"text for a record", R"({"proposed_locator":"x"})", "json_type_mismatch", {}},
      {"object for a list", R"({"records":{}})", "json_type_mismatch", {}},
      {"wrong type inside a list", R"({"records":[{"id":1}]})", "json_type_mismatch", {}},
      {"wrong type deep inside",
       R"({"page":{"workflow_snapshot":{"steps":[{"timeout_seconds":"1"}]}}})",
       "json_type_mismatch",
       {}},
      {"not JSON", R"({"index":)", "json_invalid", {}},
      {"trailing data", R"({} {})", "json_invalid", {}},
      {"not an object", R"([])", "json_type_mismatch", {}},
  };
  for (const StrictnessCase& c : cases) {
    Result<RunnerRequest> got = json::Read<RunnerRequest>(c.doc);
    // CodeOf gives an empty code for a success, so this one comparison covers both accepted and
    // refused rows.
    EXPECT_EQ(CodeOf(got), c.code) << c.name;
    // Both conditions matter: the first keeps a failed read from being dereferenced, and the
    // second skips rows whose expected record is only a placeholder.
    if (got && c.code.empty()) {
      EXPECT_TRUE(*got == c.want) << c.name;
    }
  }
}

// The year limit is enforced when writing, not when the time is built: FromUnix accepts both
// values here. The two are one second apart, so the test fixes the exact edge.
TEST(ReadingTest, TimeOutsideTheWritableYearsFailsToEncode) {
  RunnerRequest r{.MessageAt = Time::FromUnix(253402300800).value()};  // 10000-01-01T00:00:00Z
  // One unwritable time makes encoding of the whole record fail, rather than being skipped or
  // shortened.
  EXPECT_EQ(CodeOf(json::Canonical(r)), "time_out_of_range");
  r.MessageAt = Time::FromUnix(253402300799).value();  // 9999-12-31T23:59:59Z
  Result<std::string> bytes = json::Canonical(r);
  ASSERT_TRUE(bytes) << bytes.error();
  // Searches for the single member, so the test doesn't depend on how the rest of the request is
  // written.
  EXPECT_NE(bytes->find(R"("message_at":"9999-12-31T23:59:59Z")"), std::string::npos);
}

}  // namespace
}  // namespace vantorra::operations
