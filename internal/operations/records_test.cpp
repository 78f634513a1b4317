// Golden canonical bytes of every task and workflow record, zero and fully populated. The
// expected texts are written by hand from the record tables; composite records reuse the
// hand-written texts of their members.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/operations/model.h"
#include "internal/platform/json_binding.h"
#include "internal/platform/time.h"

namespace vantorra::operations {
namespace {

using platform::Result;
using platform::Time;

Time At(std::string_view text) {
  Result<Time> t = Time::Parse(text);
  if (!t) ADD_FAILURE() << "bad test time " << text;
  return t.value_or(Time{});
}

// A value together with its hand-written canonical text.
template <class T>
struct Fixture {
  T value;
  std::string json;
};

const std::string kZeroTime = R"("0001-01-01T00:00:00Z")";

// ---- evidence ---------------------------------------------------------------------------------

Fixture<RuntimeEvidence> FullRuntimeEvidence() {
  return {{.Session = "sess-1",
           .Profile = "p1",
           .Node = "node-1",
           .ExpectedIP = "e1",
           .ObservedIP = "o1",
           .Policy = "policy.v2",
           .Probe = "bridge_egress",
           .Checked = At("2026-03-01T12:00:00Z"),
           .Expires = At("2026-03-01T12:05:30.5Z")},
          R"({"session_id":"sess-1","profile_sha256":"p1","node_fingerprint":"node-1",)"
          R"("expected_exit_ip_sha256":"e1","observed_exit_ip_sha256":"o1",)"
          R"("browser_policy_version":"policy.v2","probe":"bridge_egress",)"
          R"("checked_at":"2026-03-01T12:00:00Z","expires_at":"2026-03-01T12:05:30.5Z"})"};
}
const std::string kZeroRuntimeEvidence =
    R"({"session_id":"","profile_sha256":"","node_fingerprint":"","expected_exit_ip_sha256":"",)"
    R"("observed_exit_ip_sha256":"","browser_policy_version":"","probe":"","checked_at":)" +
    kZeroTime + R"(,"expires_at":)" + kZeroTime + "}";

Fixture<ReportValue> FullReportValue() {
  return {{.Metric = "gmv", .Value = 123456, .Scale = 2, .Unit = "money"},
          R"({"metric":"gmv","value":123456,"decimal_places":2,"unit":"money"})"};
}
const std::string kZeroReportValue = R"({"metric":"","value":0,"decimal_places":0,"unit":""})";

Fixture<AnalyticsReport> FullAnalyticsReport() {
  auto v = FullReportValue();
  return {{.Start = "2026-02-01",
           .End = "2026-02-28",
           .Timezone = "America/Sao_Paulo",
           .Currency = "BRL",
           .Values = {v.value, {.Metric = "orders", .Value = -5, .Scale = 0, .Unit = "count"}}},
          R"({"period_start":"2026-02-01","period_end":"2026-02-28",)"
          R"("timezone":"America/Sao_Paulo","currency":"BRL","values":[)" +
              v.json + R"(,{"metric":"orders","value":-5,"decimal_places":0,"unit":"count"}]})"};
}
const std::string kZeroAnalyticsReport =
    R"({"period_start":"","period_end":"","timezone":"","currency":"","values":null})";

// ---- channel ----------------------------------------------------------------------------------

Fixture<ChannelNumberFormat> FullNumberFormat() {
  return {{.DecimalSeparator = ",", .GroupSeparator = ".", .Prefix = "R$ ", .Suffix = " BRL"},
          R"({"decimal_separator":",","group_separator":".","prefix":"R$ ","suffix":" BRL"})"};
}

Fixture<ChannelProbe> FullProbe() {
  auto nf = FullNumberFormat();
  return {{.ValueMap = {{"Pausado", "paused"}, {"Ativo", "active"}},
           .Optional = true,
           .NumberFormat = nf.value,
           .Selector = "#price",
           .Read = "attribute",
           .Attribute = "data-price",
           .Decimals = 2},
          R"({"value_map":{"Ativo":"active","Pausado":"paused"},"optional":true,"number_format":)" +
              nf.json +
              R"(,"selector":"#price","read":"attribute","attribute":"data-price","decimals":2})"};
}
const std::string kZeroProbe = R"({"selector":"","read":""})";

// A probe with only the always-written members.
Fixture<ChannelProbe> TextProbe(std::string selector) {
  return {{.Selector = selector, .Read = "text"},
          R"({"selector":")" + selector + R"(","read":"text"})"};
}

Fixture<ChannelField> FullField() {
  auto p = FullProbe();
  return {{.Path = "/price", .Probe = p.value}, R"({"path":"/price","probe":)" + p.json + "}"};
}
Fixture<ChannelField> StateField() {
  auto p = TextProbe("#state");
  return {{.Path = "/state", .Probe = p.value}, R"({"path":"/state","probe":)" + p.json + "}"};
}

Fixture<ChannelAction> FullAction() {
  return {{.DecimalSeparator = ",",
           .SelectorValuePath = "/sku",
           .Action = "type",
           .Selector = "input[name=price]",
           .ValuePath = "/price",
           .Decimals = 2},
          R"({"decimal_separator":",","selector_value_path":"/sku","action":"type",)"
          R"("selector":"input[name=price]","value_path":"/price","decimals":2})"};
}

Fixture<ChannelQuota> FullQuota() {
  return {{.Unit = "draft", .SKCOptions = {"skc-1", "skc-2"}},
          R"({"unit":"draft","skc_options":["skc-1","skc-2"]})"};
}

Fixture<ChannelSpec> FullChannelSpec() {
  auto full = FullField(), state = StateField();
  auto quota = FullQuota();
  auto action = FullAction();
  auto count = TextProbe("#count"), ready = TextProbe("#ready"), account = TextProbe("#account"),
       id = TextProbe("#id"), st = TextProbe("#status");
  return {{.PreparedFields = {full.value},
           .BeforeState = "pending",
           .BeforeFields = {state.value},
           .BusinessTimezone = "Asia/Shanghai",
           .BusinessDateLayout = "2006-01-02",
           .Quota = quota.value,
           .EditPath = "/goods/{id}/edit",
           .QueryCount = count.value,
           .QueryReady = ready.value,
           .QueryReadyValue = "done",
           .Operation = "set_price",
           .Path = "/goods/price",
           .Account = account.value,
           .AccountMarker = "Loja Centro",
           .Actions = {action.value, {.Action = "click", .Selector = "#confirm"}},
           .Submit = "#submit",
           .ExternalID = id.value,
           .State = st.value,
           .SuccessState = "saved",
           .Fields = {full.value, state.value},
           .QueryPath = "/goods",
           .QueryInput = "#search",
           .QuerySubmit = "#search-btn",
           .QueryValuePath = "/sku",
           .ObservedAt = At("2026-03-01T12:00:00Z"),
           .EvidenceSHA256 = "ev"},
          R"({"prepared_fields":[)" + full.json +
              R"(],"before_state":"pending","before_fields":[)" + state.json +
              R"(],"business_timezone":"Asia/Shanghai","business_date_layout":"2006-01-02",)"
              R"("quota":)" +
              quota.json + R"(,"edit_path":"/goods/{id}/edit","query_count":)" + count.json +
              R"(,"query_ready":)" + ready.json +
              R"(,"query_ready_value":"done","operation":"set_price","path":"/goods/price",)"
              R"("account":)" +
              account.json + R"(,"account_marker":"Loja Centro","actions":[)" + action.json +
              R"(,{"action":"click","selector":"#confirm"}],"submit":"#submit","external_id":)" +
              id.json + R"(,"state":)" + st.json + R"(,"success_state":"saved","fields":[)" +
              full.json + "," + state.json +
              R"(],"query_path":"/goods","query_input":"#search","query_submit":"#search-btn",)"
              R"("query_value_path":"/sku","observed_at":"2026-03-01T12:00:00Z",)"
              R"("evidence_sha256":"ev"})"};
}
const std::string kZeroChannelSpec =
    R"({"query_count":)" + kZeroProbe + R"(,"query_ready":)" + kZeroProbe +
    R"(,"query_ready_value":"","operation":"","path":"","account":)" + kZeroProbe +
    R"(,"account_marker":"","actions":null,"external_id":)" + kZeroProbe + R"(,"state":)" +
    kZeroProbe +
    R"(,"success_state":"","fields":null,"query_path":"","query_input":"",)"
    R"("query_value_path":"","observed_at":)" +
    kZeroTime + R"(,"evidence_sha256":""})";

Fixture<ChannelInput> FullChannelInput() {
  return {{.Values = {{"/price", "1999"}, {"/currency", "BRL"}},
           .BeforeValues = {{"/state", "pending"}, {"/price", "2099"}},
           .ExternalID = "g-1",
           .UploadSHA256 = "up",
           .Filename = "a.png",
           .RecoveryOnly = true},
          R"({"values":{"/currency":"BRL","/price":"1999"},)"
          R"("before_values":{"/price":"2099","/state":"pending"},"external_id":"g-1",)"
          R"("upload_sha256":"up","filename":"a.png","recovery_only":true})"};
}
const std::string kZeroChannelInput =
    R"({"values":null,"before_values":null,"external_id":"","upload_sha256":"","filename":"",)"
    R"("recovery_only":false})";

Fixture<ChannelTaskInput> FullChannelTaskInput() {
  auto input = FullChannelInput();
  return {{.CommercialRead = ChannelCommercialRead{.Kind = "campaign", .CampaignID = "camp-1"},
           .CommercialDecision = json::Object{{"amount_minor", 1250}, {"decision", "accept"}},
           .CommerceItemID = "item-1",
           .CatalogID = "cat-1",
           .AccountID = "acc-1",
           .ContractID = "contract-1",
           .Actor = "ops",
           .Input = input.value,
           .Listing = json::Array{"skc-1", true, nullptr},
           .Purpose = "price_update",
           .MaterialIDs = {"m1", "m2"},
           .RecoveryOf = "task-0"},
          R"({"commercial_read":{"kind":"campaign","campaign_id":"camp-1"},)"
          R"("commercial_decision":{"amount_minor":1250,"decision":"accept"},)"
          R"("commerce_item_id":"item-1","catalog_id":"cat-1","account_id":"acc-1",)"
          R"("contract_id":"contract-1","actor":"ops","input":)" +
              input.json +
              R"(,"listing":["skc-1",true,null],"purpose":"price_update",)"
              R"("material_ids":["m1","m2"],"recovery_of":"task-0"})"};
}
const std::string kZeroChannelTaskInput =
    R"({"catalog_id":"","account_id":"","contract_id":"","actor":"","input":)" + kZeroChannelInput +
    "}";

Fixture<ChannelObservation> FullChannelObservation() {
  return {{.PreparedValues = {{"/price", "19,99"}},
           .PreparedValid = true,
           .BeforeValues = {{"/state", "Pendente"}},
           .BeforeValid = true,
           .QueryCount = "1",
           .QueryReady = true,
           .URL = "https://seller.temu.com/goods",
           .Account = "Loja Centro",
           .ExternalID = "g-1",
           .State = "Ativo",
           .Values = {{"/state", "active"}, {"/price", "1999"}},
           .Valid = true,
           .Challenge = "login_expired"},
          R"({"prepared_values":{"/price":"19,99"},"prepared_valid":true,)"
          R"("before_values":{"/state":"Pendente"},"before_valid":true,"query_count":"1",)"
          R"("query_ready":true,"url":"https://seller.temu.com/goods","account":"Loja Centro",)"
          R"("external_id":"g-1","state":"Ativo","values":{"/price":"1999","/state":"active"},)"
          R"("valid":true,"challenge":"login_expired"})"};
}
const std::string kZeroChannelObservation =
    R"({"prepared_valid":false,"before_valid":false,"query_count":"","query_ready":false,)"
    R"("url":"","account":"","external_id":"","state":"","values":null,"valid":false,)"
    R"("challenge":""})";

Fixture<ChannelRunnerReceipt> FullChannelReceipt() {
  auto obs = FullChannelObservation();
  return {
      {.Observation = obs.value, .ObservedAt = At("2026-03-01T12:00:00Z"), .EvidenceSHA256 = "ev"},
      R"({"observation":)" + obs.json +
          R"(,"observed_at":"2026-03-01T12:00:00Z","evidence_sha256":"ev"})"};
}

// ---- video ------------------------------------------------------------------------------------

Fixture<VideoIdentity> FullVideoIdentity() {
  return {{.PlatformShopID = "shop-1", .AdvertiserID = "adv-1", .Market = "BR"},
          R"({"platform_shop_id":"shop-1","advertiser_id":"adv-1","market":"BR"})"};
}
const std::string kZeroVideoIdentity = R"({"platform_shop_id":"","market":""})";

Fixture<VideoFilters> FullVideoFilters() {
  return {{.PeriodStart = "2026-02-01",
           .PeriodEnd = "2026-02-28",
           .Timezone = "America/Sao_Paulo",
           .Currency = "BRL",
           .Sort = "video_id_asc",
           .ProductID = "p-1",
           .CampaignID = "c-1",
           .VideoID = "v-1"},
          R"({"period_start":"2026-02-01","period_end":"2026-02-28",)"
          R"("timezone":"America/Sao_Paulo","currency":"BRL","sort":"video_id_asc",)"
          R"("product_id":"p-1","campaign_id":"c-1","video_id":"v-1"})"};
}
const std::string kZeroVideoFilters =
    R"({"period_start":"","period_end":"","timezone":"","currency":"","sort":""})";

Fixture<VideoRequest> FullVideoRequest() {
  auto identity = FullVideoIdentity();
  return {{.SchemaVersion = "video-metrics.request.v2",
           .BindingID = "bind-1",
           .TenantID = "tenant-1",
           .MerchantID = "merchant-1",
           .StoreAccountID = "acc-1",
           .ActorID = "actor-1",
           .SourceKind = "seller_video_performance",
           .PeriodStart = "2026-02-01",
           .PeriodEnd = "2026-02-28",
           .Timezone = "America/Sao_Paulo",
           .Currency = "BRL",
           .Sort = "video_id_asc",
           .ProductID = "p-1",
           .CampaignID = "c-1",
           .VideoID = "v-1",
           .MaxPages = 10,
           .MaxRows = 1000,
           .SHA256 = "rq",
           .ExpectedIdentity = identity.value,
           .RequireAdvertiserIdentity = false},
          R"({"schema_version":"video-metrics.request.v2","binding_id":"bind-1",)"
          R"("tenant_id":"tenant-1","merchant_id":"merchant-1","store_account_id":"acc-1",)"
          R"("actor_id":"actor-1","source_kind":"seller_video_performance",)"
          R"("period_start":"2026-02-01","period_end":"2026-02-28",)"
          R"("timezone":"America/Sao_Paulo","currency":"BRL","sort":"video_id_asc",)"
          R"("product_id":"p-1","campaign_id":"c-1","video_id":"v-1","max_pages":10,)"
          R"("max_rows":1000,"sha256":"rq","expected_identity":)" +
              identity.json + R"(,"require_advertiser_identity":false})"};
}
const std::string kZeroVideoRequest =
    R"({"schema_version":"","binding_id":"","tenant_id":"","merchant_id":"",)"
    R"("store_account_id":"","actor_id":"","source_kind":"","period_start":"","period_end":"",)"
    R"("timezone":"","currency":"","sort":"","product_id":"","campaign_id":"","video_id":"",)"
    R"("max_pages":0,"max_rows":0,"sha256":"","expected_identity":)" +
    kZeroVideoIdentity + "}";

Fixture<VideoMetricSpec> GmvMetric() {
  return {{.Name = "gmv", .Unit = "money", .DecimalPlaces = 2, .Selector = "td.gmv"},
          R"({"name":"gmv","unit":"money","decimal_places":2,"selector":"td.gmv"})"};
}

Fixture<VideoSpec> FullVideoSpec() {
  auto gmv = GmvMetric();
  return {
      {.Empty = ".empty",
       .Path = "/video/performance",
       .SchemaVersion = "video-metrics.v1",
       .SourceKind = "seller_video_performance",
       .Grain = "video",
       .Root = "#report",
       .Rows = "tr.row",
       .Next = "button.next",
       .CurrentPage = ".page",
       .Identity = {{"market", "#market"}, {"advertiser_id", "#adv"}},
       .Filters = {{"period_end", "#end"}, {"currency", "#cur"}},
       .Controls = {{"start", "#start-input"}, {"end", "#end-input"}},
       .Apply = "#apply",
       .IDs = {{"video_id", "td.video"}, {"product_id", "td.product"}},
       .Metrics = {gmv.value,
                   {.Name = "views", .Unit = "count", .DecimalPlaces = 0, .Selector = "td.views"}},
       .Timezone = "America/Sao_Paulo",
       .Currency = "BRL",
       .DecimalSeparator = ",",
       .GroupSeparator = ".",
       .CurrencyPrefix = "R$",
       .Sort = "video_id_asc",
       .MaxPages = 10,
       .MaxPageRows = 100,
       .Attribution = "platform_displayed_unknown_window"},
      R"({"empty":".empty","path":"/video/performance","schema_version":"video-metrics.v1",)"
      R"("source_kind":"seller_video_performance","grain":"video","root":"#report",)"
      R"("rows":"tr.row","next":"button.next","current_page":".page",)"
      R"("identity":{"advertiser_id":"#adv","market":"#market"},)"
      R"("filters":{"currency":"#cur","period_end":"#end"},)"
      R"("controls":{"end":"#end-input","start":"#start-input"},"apply":"#apply",)"
      R"("ids":{"product_id":"td.product","video_id":"td.video"},"metrics":[)" +
          gmv.json +
          R"(,{"name":"views","unit":"count","decimal_places":0,"selector":"td.views"}],)"
          R"("timezone":"America/Sao_Paulo","currency":"BRL","decimal_separator":",",)"
          R"("group_separator":".","currency_prefix":"R$","sort":"video_id_asc",)"
          R"("max_pages":10,"max_page_rows":100,)"
          R"("attribution":"platform_displayed_unknown_window"})"};
}
const std::string kZeroVideoSpec =
    R"({"empty":"","path":"","schema_version":"","source_kind":"","grain":"","root":"",)"
    R"("rows":"","next":"","current_page":"","identity":null,"filters":null,"controls":null,)"
    R"("apply":"","ids":null,"metrics":null,"timezone":"","currency":"",)"
    R"("decimal_separator":"","group_separator":"","currency_prefix":"","sort":"",)"
    R"("max_pages":0,"max_page_rows":0,"attribution":""})";

Fixture<VideoValue> FullVideoValue() {
  return {{.Metric = "gmv",
           .Value = 123456,
           .DecimalPlaces = 2,
           .Unit = "money",
           .MissingReason = "not_provided"},
          R"({"metric":"gmv","value":123456,"decimal_places":2,"unit":"money",)"
          R"("missing_reason":"not_provided"})"};
}

Fixture<VideoRow> FullVideoRow() {
  auto v = FullVideoValue();
  return {{.Grain = "creative_campaign_product",
           .VideoID = "v-1",
           .CreativeID = "cr-1",
           .ProductID = "p-1",
           .CampaignID = "c-1",
           .Values = {v.value, {.Metric = "views", .Value = 0, .Unit = "count"}}},
          R"({"grain":"creative_campaign_product","video_id":"v-1","creative_id":"cr-1",)"
          R"("product_id":"p-1","campaign_id":"c-1","values":[)" +
              v.json + R"(,{"metric":"views","value":0,"decimal_places":0,"unit":"count"}]})"};
}

Fixture<VideoPage> FullVideoPage() {
  auto re = FullRuntimeEvidence();
  auto row = FullVideoRow();
  auto identity = FullVideoIdentity();
  auto filters = FullVideoFilters();
  return {{.RuntimeEvidence = re.value,
           .Number = 1,
           .Rows = {row.value},
           .Terminal = true,
           .ObservedIdentity = identity.value,
           .ObservedFilters = filters.value,
           .SourceKind = "seller_video_performance",
           .InputSHA256 = "rq",
           .Attribution = "platform_displayed_unknown_window",
           .Origin = "https://seller-br.tiktok.com",
           .ScreenshotSHA256 = "ss",
           .SHA256 = "pg",
           .CapturedAt = At("2026-03-01T12:05:30.5Z")},
          R"({"runtime_evidence":)" + re.json + R"(,"number":1,"rows":[)" + row.json +
              R"(],"terminal":true,"observed_identity":)" + identity.json +
              R"(,"observed_filters":)" + filters.json +
              R"(,"source_kind":"seller_video_performance","input_sha256":"rq",)"
              R"("attribution":"platform_displayed_unknown_window",)"
              R"("origin":"https://seller-br.tiktok.com","screenshot_sha256":"ss","sha256":"pg",)"
              R"("captured_at":"2026-03-01T12:05:30.5Z"})"};
}
const std::string kZeroVideoPage =
    R"({"number":0,"rows":null,"terminal":false,"observed_identity":)" + kZeroVideoIdentity +
    R"(,"observed_filters":)" + kZeroVideoFilters +
    R"(,"source_kind":"","input_sha256":"","attribution":"","origin":"",)"
    R"("screenshot_sha256":"","sha256":"","captured_at":)" +
    kZeroTime + "}";

Fixture<VideoSummary> FullVideoSummary() {
  return {{.Pages = 2,
           .RecordCount = 150,
           .Terminal = true,
           .Complete = true,
           .Status = "complete",
           .SHA256 = "sm",
           .MissingReasons = {"gmv:no_permission", "views:not_provided"},
           .FirstObservedAt = At("2026-03-01T12:00:00Z"),
           .LastObservedAt = At("2026-03-01T12:05:30.5Z")},
          R"({"pages":2,"record_count":150,"terminal":true,"complete":true,"status":"complete",)"
          R"("sha256":"sm","missing_reasons":["gmv:no_permission","views:not_provided"],)"
          R"("first_observed_at":"2026-03-01T12:00:00Z",)"
          R"("last_observed_at":"2026-03-01T12:05:30.5Z"})"};
}

// ---- model decisions --------------------------------------------------------------------------

Fixture<CodexTarget> FullCodexTarget() {
  return {{.Index = 1, .Found = true, .PageKind = "orders", .RecordCount = 20},
          R"({"index":1,"found":true,"page_kind":"orders","record_count":20})"};
}
const std::string kZeroCodexTarget = R"({"index":0,"found":false,"page_kind":"","record_count":0})";

Fixture<CodexBusinessRow> FullCodexRow() {
  return {{.ID = "order-1", .Status = "paid", .Fields = {{"total", "R$ 10,00"}, {"buyer", "Ana"}}},
          R"({"id":"order-1","status":"paid","fields":{"buyer":"Ana","total":"R$ 10,00"}})"};
}

Fixture<CodexBusinessContext> FullCodexContext() {
  auto row = FullCodexRow();
  auto report = FullAnalyticsReport();
  return {{.Scope = "orders",
           .PageKind = "orders",
           .Heading = "Pedidos",
           .Columns = {"id", "status"},
           .Rows = {row.value},
           .Metrics = {{"pending", "3"}, {"count", "20"}},
           .Report = report.value},
          R"({"scope":"orders","page_kind":"orders","heading":"Pedidos",)"
          R"("columns":["id","status"],"rows":[)" +
              row.json + R"(],"metrics":{"count":"20","pending":"3"},"report":)" + report.json +
              "}"};
}
const std::string kZeroCodexContext = R"({"scope":"","page_kind":""})";

Fixture<CodexDecisionInput> FullCodexInput() {
  auto target = FullCodexTarget();
  auto context = FullCodexContext();
  return {{.TaskID = "task-1",
           .GoalID = "goal-1",
           .LeaseID = "lease-1",
           .CommandID = "cmd-1",
           .Phase = "before",
           .Action = "click",
           .ExpectedPage = "orders",
           .Targets = {CodexTarget{}, target.value},
           .Contexts = {CodexBusinessContext{}, context.value}},
          R"({"task_id":"task-1","goal_id":"goal-1","lease_id":"lease-1","command_id":"cmd-1",)"
          R"("phase":"before","action":"click","expected_page":"orders","targets":[)" +
              kZeroCodexTarget + "," + target.json + R"(],"business_contexts":[)" +
              kZeroCodexContext + "," + context.json + "]}"};
}

Fixture<RuntimeUsage> FullUsage() {
  return {{.InputTokens = 1200,
           .OutputTokens = 80,
           .CachedInputTokens = 0,
           .CostStatus = "metered",
           .TokenLimitMode = "soft"},
          R"({"input_tokens":1200,"output_tokens":80,"cached_input_tokens":0,)"
          R"("cost_status":"metered","token_limit_mode":"soft"})"};
}
const std::string kZeroUsage = R"({"cost_status":"","token_limit_mode":""})";

Fixture<CodexDecision> FullCodexDecision() {
  auto usage = FullUsage();
  return {{.WorkerID = "worker-1",
           .RuntimeVersion = "rt-2",
           .ModelStatus = "ok",
           .Usage = usage.value,
           .Intent = "execute",
           .Target = 1,
           .Confidence = 92,
           .Reason = "ready",
           .Model = "model-x",
           .Digest = "ad"},
          R"({"worker_id":"worker-1","runtime_version":"rt-2","model_status":"ok","usage":)" +
              usage.json +
              R"(,"intent":"execute","target":1,"confidence":92,"reason":"ready",)"
              R"("model":"model-x","authorization_digest":"ad"})"};
}

// ---- task and workflow model ------------------------------------------------------------------

Fixture<LocatorCandidate> FullCandidate() {
  return {{.Kind = "role_name",
           .Role = "button",
           .Name = "Next",
           .Label = "Next page",
           .Text = "Next \u00bb",
           .Selector = "button.next"},
          R"({"kind":"role_name","role":"button","name":"Next","label":"Next page",)"
          "\"text\":\"Next \u00bb\",\"selector\":\"button.next\"}"};
}

Fixture<Locator> FullLocator() {
  auto c = FullCandidate();
  return {{.Candidates = {c.value, {.Kind = "css", .Selector = "#next"}},
           .Role = "button",
           .Name = "Pr\u00f3xima",
           .Selector = "#pager > button",
           .Label = "Pager",
           .Text = "Next"},
          R"({"candidates":[)" + c.json +
              R"(,{"kind":"css","selector":"#next"}],"role":"button",)" +
              "\"name\":\"Pr\u00f3xima\"," +
              R"("selector":"#pager \u003e button","label":"Pager","text":"Next"})"};
}

// A locator with a selector only.
Fixture<Locator> Sel(std::string selector) {
  return {{.Selector = selector}, R"({"selector":")" + selector + R"("})"};
}

Fixture<CollectionSpec> FullCollectionSpec() {
  return {{.Next = {.Selector = "a.next"},
           .Current = {.Text = "1"},
           .MaxPages = 10,
           .MaxPageRecords = 100},
          R"({"next":{"selector":"a.next"},"current_page":{"text":"1"},"max_pages":10,)"
          R"("max_page_records":100})"};
}

Fixture<ReportMetricSpec> FullMetricSpec() {
  return {{.Metric = "gmv", .Locator = {.Selector = "#gmv"}},
          R"({"metric":"gmv","locator":{"selector":"#gmv"}})"};
}

Fixture<ReportSpec> FullReportSpec() {
  auto gmv = FullMetricSpec();
  return {
      {.Root = Sel("#report").value,
       .Start = Sel("#start").value,
       .End = Sel("#end").value,
       .CurrencyLocator = Sel("#cur").value,
       .TimezoneLocator = Sel("#tz").value,
       .Timezone = "America/Sao_Paulo",
       .TimezoneLabel = "GMT-3",
       .Currency = "BRL",
       .CurrencyPrefix = "R$",
       .DateFormat = "DD/MM/YYYY",
       .Decimal = ",",
       .Group = ".",
       .Metrics = {gmv.value, {.Metric = "orders", .Locator = {.Role = "cell", .Name = "Orders"}}}},
      R"({"root":{"selector":"#report"},"start":{"selector":"#start"},)"
      R"("end":{"selector":"#end"},"currency_locator":{"selector":"#cur"},)"
      R"("timezone_locator":{"selector":"#tz"},"timezone":"America/Sao_Paulo",)"
      R"("timezone_label":"GMT-3","currency":"BRL","currency_prefix":"R$",)"
      R"("date_format":"DD/MM/YYYY","decimal_separator":",","group_separator":".",)"
      R"("metrics":[)" +
          gmv.json + R"(,{"metric":"orders","locator":{"role":"cell","name":"Orders"}}]})"};
}

Fixture<CostGuard> FullCostGuard() {
  return {{.Amount = Sel("#amount").value,
           .Currency = Sel("#currency").value,
           .Units = Sel("#units").value,
           .MinorDigits = 2,
           .Decimal = ","},
          R"({"amount_locator":{"selector":"#amount"},"currency_locator":{"selector":"#currency"},)"
          R"("units_locator":{"selector":"#units"},"minor_digits":2,"decimal_separator":","})"};
}

Fixture<Spend> FullSpend() {
  return {{.Currency = "BRL", .Amount = 1999, .Units = 3},
          R"({"currency":"BRL","amount_minor":1999,"units":3})"};
}
const std::string kZeroSpend = R"({"currency":"","amount_minor":0,"units":0})";

Fixture<BudgetLimit> FullBudgetLimit() {
  return {{.Currency = "BRL",
           .TotalAmount = 100000,
           .PerRunAmount = 5000,
           .TotalUnits = 40,
           .PerRunUnits = 2},
          R"({"currency":"BRL","total_amount_minor":100000,"per_run_amount_minor":5000,)"
          R"("total_units":40,"per_run_units":2})"};
}

Fixture<BudgetReservation> FullReservation() {
  auto limit = FullSpend();
  return {{.Index = 4,
           .Limit = limit.value,
           .Actual = Spend{.Currency = "BRL", .Amount = 1500, .Units = 1},
           .Status = "settled"},
          R"({"step_index":4,"limit":)" + limit.json +
              R"(,"actual":{"currency":"BRL","amount_minor":1500,"units":1},"status":"settled"})"};
}

Fixture<Step> FullStep() {
  auto channel = FullChannelSpec();
  auto video = FullVideoSpec();
  auto report = FullReportSpec();
  auto collection = FullCollectionSpec();
  auto cost = FullSpend();
  auto guard = FullCostGuard();
  auto locator = FullLocator();
  return {{.Channel = channel.value,
           .VideoCollection = video.value,
           .Report = report.value,
           .Collection = collection.value,
           .Provider = "sms-main",
           .Submit = Sel("#submit").value,
           .Postcondition = Sel("#done").value,
           .PostExpect = "orders",
           .Cost = cost.value,
           .CostGuard = guard.value,
           .Alternatives = {{.Role = "link", .Name = "All"}, {.Text = "Todos"}},
           .ID = "s1",
           .Action = "verify",
           .Path = "/orders",
           .Locator = locator.value,
           .Expect = "orders",
           .SecretRef = "otp.current",
           .Verification = "otp",
           .Timeout = 30,
           .SideEffect = true},
          R"({"channel":)" + channel.json + R"(,"video_collection":)" + video.json +
              R"(,"report":)" + report.json + R"(,"collection":)" + collection.json +
              R"(,"provider_ref":"sms-main","submit_locator":{"selector":"#submit"},)"
              R"("postcondition":{"selector":"#done"},"post_expect":"orders","cost_limit":)" +
              cost.json + R"(,"cost_guard":)" + guard.json +
              R"(,"locator_alternatives":[{"role":"link","name":"All"},{"text":"Todos"}],)"
              R"("id":"s1","action":"verify","path":"/orders","locator":)" +
              locator.json +
              R"(,"expect":"orders","secret_ref":"otp.current","verification":"otp",)"
              R"("timeout_seconds":30,"side_effect":true})"};
}

Fixture<Workflow> FullWorkflow() {
  auto step = FullStep();
  return {
      {.ChannelAccountID = "ch-acc-1",
       .MinBridgeCapabilities = {"tabs_v1", "evaluate_hash"},
       .InspectionVersion = "tiktok-orders.v4-br",
       .BrowserPolicy = "policy.v2",
       .Reasoning = "codex",
       .Assets = {{"orders/list.js", "1111"}, {"catalog/a.json", "2222"}},
       .ID = "wf-1",
       .Name = "Orders",
       .Platform = "tiktok-shop",
       .Capability = "orders.read",
       .Scope = "orders",
       .Version = "4.2.0",
       .Status = "active",
       .Rollout = 50,
       .Previous = "wf-0",
       .Hash = "ab12",
       .Signature = "c2ln",
       .PublicKey = "a2V5",
       .Steps = {step.value, {.ID = "s2", .Action = "close", .Timeout = 5}},
       .Created = At("2026-03-01T12:00:00Z")},
      R"({"channel_account_id":"ch-acc-1","min_bridge_capabilities":["tabs_v1","evaluate_hash"],)"
      R"("inspection_version":"tiktok-orders.v4-br","browser_policy_version":"policy.v2",)"
      R"("reasoning":"codex","assets_sha256":{"catalog/a.json":"2222","orders/list.js":"1111"},)"
      R"("id":"wf-1","name":"Orders","platform":"tiktok-shop","capability":"orders.read",)"
      R"("data_scope":"orders","version":"4.2.0","status":"active","rollout_percent":50,)"
      R"("previous_id":"wf-0","sha256":"ab12","signature":"c2ln","public_key":"a2V5",)"
      R"("steps":[)" +
          step.json +
          R"(,{"id":"s2","action":"close","locator":{},"timeout_seconds":5}],)"
          R"("created_at":"2026-03-01T12:00:00Z"})"};
}
const std::string kZeroWorkflow =
    R"({"assets_sha256":null,"id":"","name":"","platform":"","capability":"","data_scope":"",)"
    R"("version":"","status":"","rollout_percent":0,"sha256":"","signature":"","public_key":"",)"
    R"("steps":null,"created_at":)" +
    kZeroTime + "}";

Fixture<Envelope> FullEnvelope() {
  auto budget = FullBudgetLimit();
  return {{.Budget = budget.value,
           .Providers = {"sms-main"},
           .MaxModelCalls = 20,
           .AllowModel = true,
           .ID = "env-1",
           .Account = "acc-1",
           .Capabilities = {"orders.read", "reports.read"},
           .Origins = {"https://seller-br.tiktok.com"},
           .Scopes = {"orders"},
           .Verifications = {"otp", "mfa"},
           .MaxRuns = 5,
           .Used = 1,
           .MaxRecords = 1000,
           .Expires = At("2026-03-02T08:00:00-03:00"),
           .Policy = "agent-first.v1",
           .WorkflowHash = "ab12",
           .Signature = "ZW52",
           .Revoked = true,
           .Issuer = "control-plane"},
          R"({"budget":)" + budget.json +
              R"(,"verification_providers":["sms-main"],"max_model_calls":20,)"
              R"("allow_model_reasoning":true,"id":"env-1","store_account_id":"acc-1",)"
              R"("allowed_capabilities":["orders.read","reports.read"],)"
              R"("allowed_origins":["https://seller-br.tiktok.com"],"data_scopes":["orders"],)"
              R"("allowed_verifications":["otp","mfa"],"max_runs":5,"used_runs":1,)"
              R"("max_records":1000,"expires_at":"2026-03-02T08:00:00-03:00",)"
              R"("policy_version":"agent-first.v1","workflow_sha256":"ab12","signature":"ZW52",)"
              R"("revoked":true,"issuer":"control-plane"})"};
}
const std::string kZeroEnvelope =
    R"({"id":"","store_account_id":"","allowed_capabilities":null,"allowed_origins":null,)"
    R"("data_scopes":null,"allowed_verifications":null,"max_runs":0,"used_runs":0,)"
    R"("max_records":0,"expires_at":)" +
    kZeroTime +
    R"(,"policy_version":"","workflow_sha256":"","signature":"","revoked":false,"issuer":""})";

Fixture<Account> FullAccount() {
  return {{.NativeID = "42",
           .ID = "acc-1",
           .Name = "Loja Centro",
           .Platform = "tiktok-shop",
           .Region = "BR",
           .RunnerID = "runner-7",
           .Launchable = true,
           .Updated = At("2026-03-01T12:05:30.5Z")},
          R"({"native_id":"42","id":"acc-1","name":"Loja Centro","platform":"tiktok-shop",)"
          R"("region":"BR","runner_id":"runner-7","launchable":true,)"
          R"("updated_at":"2026-03-01T12:05:30.5Z"})"};
}
const std::string kZeroAccount =
    R"({"native_id":"","id":"","name":"","platform":"","region":"","runner_id":"",)"
    R"("launchable":false,"updated_at":)" +
    kZeroTime + "}";

Fixture<CoDriveCommand> FullCommand() {
  return {{.ID = "cmd-1",
           .TaskID = "task-1",
           .LeaseID = "lease-1",
           .SessionID = "sess-1",
           .Owner = "agent",
           .Mode = "co_drive",
           .Step = 2,
           .ExpiresAt = At("2026-03-01T12:05:30.5Z"),
           .IdempotencyKey = "idem-cmd",
           .AuthorizationDigest = "dd",
           .WorkflowHash = "ab12",
           .Signature = "Y21k",
           .Status = "active"},
          R"({"command_id":"cmd-1","task_id":"task-1","lease_id":"lease-1",)"
          R"("session_id":"sess-1","owner":"agent","mode":"co_drive","step_index":2,)"
          R"("expires_at":"2026-03-01T12:05:30.5Z","idempotency_key":"idem-cmd",)"
          R"("authorization_digest":"dd","workflow_sha256":"ab12","signature":"Y21k",)"
          R"("status":"active"})"};
}

Fixture<Record> Rec(std::string id, std::string status) {
  return {{.ID = id, .Status = status}, R"({"id":")" + id + R"(","status":")" + status + R"("})"};
}

Fixture<DecisionTrace> FullTrace() {
  return {{.Phase = "before",
           .Intent = "execute",
           .Target = 1,
           .Confidence = 90,
           .Reason = "ready",
           .Digest = "ee"},
          R"({"phase":"before","intent":"execute","target":1,"confidence":90,"reason":"ready",)"
          R"("digest":"ee"})"};
}

Fixture<SessionClose> FullSessionClose() {
  return {{.Session = "sess-1",
           .Confirmed = At("2026-03-03T00:00:00.123456789+05:30"),
           .Method = "bridge_close"},
          R"({"session_id":"sess-1","confirmed_at":"2026-03-03T00:00:00.123456789+05:30",)"
          R"("method":"bridge_close"})"};
}

Fixture<Receipt> FullReceipt() {
  auto closed = FullSessionClose();
  auto report = FullAnalyticsReport();
  auto runtime = FullRuntimeEvidence();
  auto spend = FullSpend();
  auto trace = FullTrace();
  auto r1 = Rec("order-1", "paid"), r2 = Rec("order-2", "shipped");
  return {{.Closed = closed.value,
           .Report = report.value,
           .Runtime = runtime.value,
           .Spend = spend.value,
           .Decisions = {trace.value},
           .Records = {r1.value, r2.value},
           .Index = 3,
           .Action = "click",
           .Status = "done",
           .Digest = "d1",
           .ScreenshotHash = "s1",
           .Origin = "https://seller-br.tiktok.com",
           .Count = 2,
           .LocatorFallback = "candidate_1",
           .Ambiguous = true,
           .At = At("2026-03-01T12:00:00Z")},
          R"({"session_closed":)" + closed.json + R"(,"report":)" + report.json +
              R"(,"runtime_evidence":)" + runtime.json + R"(,"spend":)" + spend.json +
              R"(,"decisions":[)" + trace.json + R"(],"records":[)" + r1.json + "," + r2.json +
              R"(],"index":3,"action":"click","status":"done","digest":"d1",)"
              R"("screenshot_sha256":"s1","origin":"https://seller-br.tiktok.com",)"
              R"("record_count":2,"locator_fallback":"candidate_1","ambiguous":true,)"
              R"("at":"2026-03-01T12:00:00Z"})"};
}

Fixture<CollectionSummary> FullCollectionSummary() {
  return {{.Pages = 3, .Count = 250, .Observed = 251, .Complete = true, .Digest = "c5"},
          R"({"pages":3,"record_count":250,"observed_rows":251,"complete":true,"sha256":"c5"})"};
}

Fixture<RecordingReplayPin> FullReplayPin() {
  return {{.ProposalID = "prop-1",
           .SessionID = "explore-1",
           .WorkflowHash = "ab12",
           .RequestedBy = "ops@example.com"},
          R"({"proposal_id":"prop-1","exploration_session_id":"explore-1",)"
          R"("workflow_sha256":"ab12","requested_by":"ops@example.com"})"};
}

Fixture<VerificationAttempt> FullAttempt() {
  return {{.Retries = 1,
           .Index = 2,
           .Provider = "sms-main",
           .Kind = "otp",
           .Session = "sess-1",
           .NonceHash = "n1",
           .Status = "pending",
           .Expires = At("2026-03-02T08:00:00-03:00")},
          R"({"retries":1,"step_index":2,"provider_ref":"sms-main","kind":"otp",)"
          R"("session_id":"sess-1","nonce_sha256":"n1","status":"pending",)"
          R"("expires_at":"2026-03-02T08:00:00-03:00"})"};
}

Fixture<Task> FullTask() {
  auto pin = FullReplayPin();
  auto channel = FullChannelTaskInput();
  auto video = FullVideoRequest();
  auto summary = FullVideoSummary();
  auto collection = FullCollectionSummary();
  auto runtime = FullRuntimeEvidence();
  auto reservation = FullReservation();
  auto attempt = FullAttempt();
  auto receipt = FullReceipt();
  return {{.WorkTaskID = "work-1",
           .RecordingReplay = pin.value,
           .ChannelInput = channel.value,
           .AuthorizationRevoked = true,
           .VideoInput = video.value,
           .VideoCollection = summary.value,
           .GoalID = "goal-1",
           .PlanID = "plan-3",
           .PausedStatus = "running",
           .Collection = collection.value,
           .Runtime = runtime.value,
           .Reservations = {reservation.value},
           .Verifications = {attempt.value},
           .ModelCalls = 4,
           .Deadline = At("2026-03-03T00:00:00.123456789+05:30"),
           .ID = "task-1",
           .Account = "acc-1",
           .WorkflowID = "wf-1",
           .EnvelopeID = "env-1",
           .Idempotency = "idem-1",
           .RequestHash = "rh",
           .Origin = "https://seller-br.tiktok.com",
           .Status = "leased",
           .RunnerID = "runner-7",
           .Lease = "lease-1",
           .LeaseUntil = At("2026-03-01T12:05:30.5Z"),
           .SessionID = "sess-1",
           .Step = 1,
           .Steps = {receipt.value},
           .Attempts = 2,
           .Error = "step_timeout",
           .BridgeErrorCode = "session_lost",
           .Created = At("2026-03-01T12:00:00Z"),
           .Updated = At("2026-03-02T08:00:00-03:00"),
           .DryRun = true},
          R"({"work_task_id":"work-1","recording_replay":)" + pin.json + R"(,"channel_input":)" +
              channel.json + R"(,"authorization_revoked":true,"video_input":)" + video.json +
              R"(,"video_collection":)" + summary.json +
              R"(,"goal_id":"goal-1","plan_version_id":"plan-3","paused_status":"running",)"
              R"("collection":)" +
              collection.json + R"(,"runtime_evidence":)" + runtime.json +
              R"(,"budget_reservations":[)" + reservation.json + R"(],"verification_attempts":[)" +
              attempt.json +
              R"(],"model_calls":4,"deadline":"2026-03-03T00:00:00.123456789+05:30",)"
              R"("id":"task-1","store_account_id":"acc-1","workflow_version_id":"wf-1",)"
              R"("authorization_id":"env-1","idempotency_key":"idem-1","request_hash":"rh",)"
              R"("origin":"https://seller-br.tiktok.com","status":"leased",)"
              R"("runner_id":"runner-7","lease_id":"lease-1",)"
              R"("lease_expires_at":"2026-03-01T12:05:30.5Z","session_id":"sess-1",)"
              R"("step_index":1,"steps":[)" +
              receipt.json +
              R"(],"attempts":2,"error_code":"step_timeout","bridge_error_code":"session_lost",)"
              R"("created_at":"2026-03-01T12:00:00Z","updated_at":"2026-03-02T08:00:00-03:00",)"
              R"("dry_run":true})"};
}
const std::string kZeroTask =
    R"({"deadline":)" + kZeroTime +
    R"(,"id":"","store_account_id":"","workflow_version_id":"","authorization_id":"",)"
    R"("idempotency_key":"","request_hash":"","origin":"","status":"","lease_expires_at":)" +
    kZeroTime + R"(,"step_index":0,"steps":null,"attempts":0,"created_at":)" + kZeroTime +
    R"(,"updated_at":)" + kZeroTime + R"(,"dry_run":false})";

Fixture<Assignment> FullAssignment() {
  auto command = FullCommand();
  auto task = FullTask();
  auto workflow = FullWorkflow();
  auto envelope = FullEnvelope();
  auto account = FullAccount();
  return {{.Command = command.value,
           .Task = task.value,
           .Workflow = workflow.value,
           .Envelope = envelope.value,
           .Account = account.value},
          R"({"command":)" + command.json + R"(,"task":)" + task.json + R"(,"workflow":)" +
              workflow.json + R"(,"authorization":)" + envelope.json + R"(,"account":)" +
              account.json + "}"};
}

Fixture<DataPage> FullDataPage() {
  auto workflow = FullWorkflow();
  auto r1 = Rec("order-1", "paid"), r2 = Rec("order-2", "shipped");
  auto runtime = FullRuntimeEvidence();
  return {{.Workflow = workflow.value,
           .Number = 2,
           .Count = 2,
           .Records = {r1.value, r2.value},
           .Terminal = true,
           .Digest = "pg",
           .Screenshot = "ss",
           .Origin = "https://seller-br.tiktok.com",
           .Runtime = runtime.value,
           .At = At("2026-03-01T12:05:30.5Z")},
          R"({"workflow_snapshot":)" + workflow.json +
              R"(,"number":2,"record_count":2,"records":[)" + r1.json + "," + r2.json +
              R"(],"terminal":true,"sha256":"pg","screenshot_sha256":"ss",)"
              R"("origin":"https://seller-br.tiktok.com","runtime_evidence":)" +
              runtime.json + R"(,"captured_at":"2026-03-01T12:05:30.5Z"})"};
}

Fixture<RecordingEvent> FullRecordingEvent() {
  return {{.Seq = 7,
           .TS = At("2026-03-01T12:05:30.5Z"),
           .Actor = "operator",
           .Kind = "click",
           .Frame = 1,
           .URL = "https://seller-br.tiktok.com/orders?tab=all&page=2",
           .Target = {{"tag", "button"}, {"index", 2}},
           .Value = "abc",
           .ValueRedacted = true},
          R"({"seq":7,"ts":"2026-03-01T12:05:30.5Z","actor":"operator","kind":"click",)"
          R"("frame":1,"url":"https://seller-br.tiktok.com/orders?tab=all\u0026page=2",)"
          R"("target":{"index":2,"tag":"button"},"value":"abc","value_redacted":true})"};
}

Fixture<RunnerRequest> FullRunnerRequest() {
  auto channel = FullChannelReceipt();
  auto video = FullVideoPage();
  auto closed = FullSessionClose();
  auto report = FullAnalyticsReport();
  auto page = FullDataPage();
  auto runtime = FullRuntimeEvidence();
  auto spend = FullSpend();
  auto trace = FullTrace();
  auto r1 = Rec("order-1", "paid");
  auto locator = FullLocator();
  auto event = FullRecordingEvent();
  auto codex = FullCodexInput();
  return {{.ChannelReceipt = channel.value,
           .VideoPage = video.value,
           .CommandID = "cmd-1",
           .IdempotencyKey = "idem-2",
           .AssertionID = "assert-1",
           .ChallengeID = "chal-1",
           .BindingID = "bind-1",
           .ChallengeStatus = "passed",
           .MessageReceipt = "msg-1",
           .MessageAt = At("2026-03-02T08:00:00-03:00"),
           .Closed = closed.value,
           .Report = report.value,
           .Page = page.value,
           .Runtime = runtime.value,
           .Spend = spend.value,
           .Nonce = "nonce-1",
           .Decisions = {trace.value},
           .Records = {r1.value},
           .Proposed = locator.value,
           .Lease = "lease-1",
           .Session = "sess-1",
           .Index = 3,
           .Digest = "d1",
           .Screenshot = "s1",
           .Origin = "https://seller-br.tiktok.com",
           .Count = 1,
           .LocatorFallback = "candidate_1",
           .Ambiguous = true,
           .Code = "step_timeout",
           .BridgeCode = "session_lost",
           .Relay = "relay-1",
           .HandoffEvent = "claimed",
           .Recording = {event.value},
           .RecordingSummary = "2 clicks",
           .EvidenceDigests = {"ev1", "ev2"},
           .CodexInput = codex.value},
          R"({"channel_receipt":)" + channel.json + R"(,"video_page":)" + video.json +
              R"(,"command_id":"cmd-1","idempotency_key":"idem-2","assertion_id":"assert-1",)"
              R"("challenge_id":"chal-1","binding_id":"bind-1","challenge_status":"passed",)"
              R"("message_receipt":"msg-1","message_at":"2026-03-02T08:00:00-03:00",)"
              R"("session_closed":)" +
              closed.json + R"(,"report":)" + report.json + R"(,"page":)" + page.json +
              R"(,"runtime_evidence":)" + runtime.json + R"(,"spend":)" + spend.json +
              R"(,"verification_nonce":"nonce-1","decisions":[)" + trace.json + R"(],"records":[)" +
              r1.json + R"(],"proposed_locator":)" + locator.json +
              R"(,"lease_id":"lease-1","session_id":"sess-1","index":3,"digest":"d1",)"
              R"("screenshot_sha256":"s1","origin":"https://seller-br.tiktok.com",)"
              R"("record_count":1,"locator_fallback":"candidate_1","ambiguous":true,)"
              R"("code":"step_timeout","bridge_code":"session_lost","relay_token":"relay-1",)"
              R"("handoff_event":"claimed","recording_events":[)" +
              event.json +
              R"(],"recording_summary":"2 clicks","evidence_digests":["ev1","ev2"],)"
              R"("codex_input":)" +
              codex.json + "}"};
}

Fixture<OperatorSession> FullOperatorSession() {
  return {{.ID = "op-1",
           .TicketID = "ticket-1",
           .TaskID = "task-1",
           .Step = 2,
           .SessionID = "sess-1",
           .OperatorID = "operator-9",
           .RunnerID = "runner-7",
           .Status = "claimed",
           .CreatedAt = At("2026-03-01T12:00:00Z"),
           .ExpiresAt = At("2026-03-01T12:05:30.5Z"),
           .ConfirmedAt = At("2026-03-02T08:00:00-03:00"),
           .EndedAt = At("2026-03-03T00:00:00.123456789+05:30")},
          R"({"id":"op-1","ticket_id":"ticket-1","task_id":"task-1","step_index":2,)"
          R"("session_id":"sess-1","operator_id":"operator-9","runner_id":"runner-7",)"
          R"("status":"claimed","created_at":"2026-03-01T12:00:00Z",)"
          R"("expires_at":"2026-03-01T12:05:30.5Z","confirmed_at":"2026-03-02T08:00:00-03:00",)"
          R"("ended_at":"2026-03-03T00:00:00.123456789+05:30"})"};
}

Fixture<HumanState> FullHumanState() {
  return {{.Status = "needs_human",
           .Step = 3,
           .AssertionID = "assert-1",
           .TicketID = "ticket-1",
           .TicketStatus = "claimed",
           .HandoffMode = "relay",
           .OperatorSessionID = "op-1",
           .HandoffID = "handoff-1",
           .TicketExpiresAt = At("2026-03-01T12:05:30.5-03:00")},
          R"({"status":"needs_human","step_index":3,"assertion_id":"assert-1",)"
          R"("ticket_id":"ticket-1","ticket_status":"claimed","handoff_mode":"relay",)"
          R"("operator_session_id":"op-1","handoff_id":"handoff-1",)"
          R"("ticket_expires_at":"2026-03-01T12:05:30.5-03:00"})"};
}

// ---- the table --------------------------------------------------------------------------------

struct GoldenCase {
  std::string name;
  std::string want;
  std::function<Result<std::string>()> encode;
  // Reads `want` back, reports whether it equals the original value, and re-encodes it.
  std::function<Result<std::string>(bool* equal)> reread;
};

void PrintTo(const GoldenCase& c, std::ostream* out) {
  *out << c.name;
}

template <class T>
GoldenCase Golden(std::string name, T value, std::string want) {
  return {name, want, [value] { return json::Canonical(value); },
          [value, want](bool* equal) -> Result<std::string> {
            Result<T> back = json::Read<T>(want);
            if (!back) return platform::Fail(back.error());
            *equal = *back == value;
            return json::Canonical(*back);
          }};
}

template <class T>
void AddBoth(std::vector<GoldenCase>& cases, std::string name, const Fixture<T>& full,
             std::string zero) {
  cases.push_back(Golden(name + "_full", full.value, full.json));
  cases.push_back(Golden(name + "_zero", T{}, std::move(zero)));
}

std::vector<GoldenCase> AllRecords() {
  std::vector<GoldenCase> c;
  AddBoth(c, "RuntimeEvidence", FullRuntimeEvidence(), kZeroRuntimeEvidence);
  AddBoth(c, "ReportValue", FullReportValue(), kZeroReportValue);
  AddBoth(c, "AnalyticsReport", FullAnalyticsReport(), kZeroAnalyticsReport);

  AddBoth(c, "ChannelNumberFormat", FullNumberFormat(), R"({"decimal_separator":""})");
  AddBoth(c, "ChannelProbe", FullProbe(), kZeroProbe);
  AddBoth(c, "ChannelField", FullField(), R"({"path":"","probe":)" + kZeroProbe + "}");
  AddBoth(c, "ChannelAction", FullAction(), R"({"action":"","selector":""})");
  AddBoth(c, "ChannelQuota", FullQuota(), R"({"unit":""})");
  AddBoth(c, "ChannelSpec", FullChannelSpec(), kZeroChannelSpec);
  AddBoth(c, "ChannelInput", FullChannelInput(), kZeroChannelInput);
  AddBoth(c, "ChannelCommercialRead",
          Fixture<ChannelCommercialRead>{{.Kind = "quote", .CampaignID = "camp-2"},
                                         R"({"kind":"quote","campaign_id":"camp-2"})"},
          R"({"kind":""})");
  AddBoth(c, "ChannelTaskInput", FullChannelTaskInput(), kZeroChannelTaskInput);
  AddBoth(c, "ChannelObservation", FullChannelObservation(), kZeroChannelObservation);
  AddBoth(c, "ChannelRunnerReceipt", FullChannelReceipt(),
          R"({"observation":)" + kZeroChannelObservation + R"(,"observed_at":)" + kZeroTime +
              R"(,"evidence_sha256":""})");

  AddBoth(c, "VideoIdentity", FullVideoIdentity(), kZeroVideoIdentity);
  AddBoth(c, "VideoFilters", FullVideoFilters(), kZeroVideoFilters);
  AddBoth(c, "VideoRequest", FullVideoRequest(), kZeroVideoRequest);
  AddBoth(c, "VideoMetricSpec", GmvMetric(),
          R"({"name":"","unit":"","decimal_places":0,"selector":""})");
  AddBoth(c, "VideoSpec", FullVideoSpec(), kZeroVideoSpec);
  AddBoth(c, "VideoValue", FullVideoValue(),
          R"({"metric":"","value":null,"decimal_places":0,"unit":""})");
  AddBoth(c, "VideoRow", FullVideoRow(), R"({"grain":"","values":null})");
  AddBoth(c, "VideoPage", FullVideoPage(), kZeroVideoPage);
  AddBoth(c, "VideoSummary", FullVideoSummary(),
          R"({"pages":0,"record_count":0,"terminal":false,"complete":false,"status":"",)"
          R"("sha256":"","missing_reasons":null,"first_observed_at":)" +
              kZeroTime + R"(,"last_observed_at":)" + kZeroTime + "}");

  AddBoth(c, "CodexTarget", FullCodexTarget(), kZeroCodexTarget);
  AddBoth(c, "CodexBusinessRow", FullCodexRow(), "{}");
  AddBoth(c, "CodexBusinessContext", FullCodexContext(), kZeroCodexContext);
  AddBoth(c, "CodexDecisionInput", FullCodexInput(),
          R"({"task_id":"","lease_id":"","command_id":"","phase":"","action":"",)"
          R"("expected_page":"","targets":null})");
  AddBoth(c, "RuntimeUsage", FullUsage(), kZeroUsage);
  AddBoth(c, "CodexDecision", FullCodexDecision(),
          R"({"usage":)" + kZeroUsage +
              R"(,"intent":"","target":0,"confidence":0,"reason":"","authorization_digest":""})");

  AddBoth(c, "LocatorCandidate", FullCandidate(), R"({"kind":""})");
  AddBoth(c, "Locator", FullLocator(), "{}");
  AddBoth(c, "CollectionSpec", FullCollectionSpec(),
          R"({"next":{},"current_page":{},"max_pages":0,"max_page_records":0})");
  AddBoth(c, "ReportMetricSpec", FullMetricSpec(), R"({"metric":"","locator":{}})");
  AddBoth(c, "ReportSpec", FullReportSpec(),
          R"({"root":{},"start":{},"end":{},"currency_locator":{},"timezone_locator":{},)"
          R"("timezone":"","timezone_label":"","currency":"","currency_prefix":"",)"
          R"("date_format":"","decimal_separator":"","group_separator":"","metrics":null})");
  AddBoth(c, "CostGuard", FullCostGuard(),
          R"({"amount_locator":{},"currency_locator":{},"units_locator":{},"minor_digits":0,)"
          R"("decimal_separator":""})");
  AddBoth(c, "Spend", FullSpend(), kZeroSpend);
  AddBoth(c, "BudgetLimit", FullBudgetLimit(),
          R"({"currency":"","total_amount_minor":0,"per_run_amount_minor":0,"total_units":0,)"
          R"("per_run_units":0})");
  AddBoth(c, "BudgetReservation", FullReservation(),
          R"({"step_index":0,"limit":)" + kZeroSpend + R"(,"status":""})");
  AddBoth(c, "Step", FullStep(), R"({"id":"","action":"","locator":{},"timeout_seconds":0})");
  AddBoth(c, "Workflow", FullWorkflow(), kZeroWorkflow);
  AddBoth(c, "Envelope", FullEnvelope(), kZeroEnvelope);
  AddBoth(c, "Account", FullAccount(), kZeroAccount);
  AddBoth(c, "CoDriveCommand", FullCommand(),
          R"({"command_id":"","task_id":"","lease_id":"","session_id":"","owner":"","mode":"",)"
          R"("step_index":0,"expires_at":)" +
              kZeroTime +
              R"(,"idempotency_key":"","authorization_digest":"","workflow_sha256":"",)"
              R"("signature":"","status":""})");
  AddBoth(c, "Record", Rec("order-1", "paid"), R"({"id":"","status":""})");
  AddBoth(c, "DecisionTrace", FullTrace(),
          R"({"phase":"","intent":"","target":0,"confidence":0,"reason":"","digest":""})");
  AddBoth(c, "SessionClose", FullSessionClose(),
          R"({"session_id":"","confirmed_at":)" + kZeroTime + R"(,"method":""})");
  AddBoth(c, "Receipt", FullReceipt(),
          R"({"index":0,"action":"","status":"","record_count":0,"at":)" + kZeroTime + "}");
  AddBoth(c, "CollectionSummary", FullCollectionSummary(),
          R"({"pages":0,"record_count":0,"observed_rows":0,"complete":false,"sha256":""})");
  AddBoth(c, "RecordingReplayPin", FullReplayPin(),
          R"({"proposal_id":"","exploration_session_id":"","workflow_sha256":"",)"
          R"("requested_by":""})");
  AddBoth(c, "VerificationAttempt", FullAttempt(),
          R"({"retries":0,"step_index":0,"provider_ref":"","kind":"","session_id":"",)"
          R"("nonce_sha256":"","status":"","expires_at":)" +
              kZeroTime + "}");
  AddBoth(c, "Task", FullTask(), kZeroTask);
  AddBoth(c, "Assignment", FullAssignment(),
          R"({"task":)" + kZeroTask + R"(,"workflow":)" + kZeroWorkflow + R"(,"authorization":)" +
              kZeroEnvelope + R"(,"account":)" + kZeroAccount + "}");
  AddBoth(c, "DataPage", FullDataPage(),
          R"({"number":0,"record_count":0,"records":null,"terminal":false,"sha256":"",)"
          R"("screenshot_sha256":"","origin":"","captured_at":)" +
              kZeroTime + "}");
  AddBoth(c, "RecordingEvent", FullRecordingEvent(),
          R"({"seq":0,"ts":)" + kZeroTime +
              R"(,"actor":"","kind":"","frame":0,"url":"","value_redacted":false})");
  AddBoth(c, "RunnerRequest", FullRunnerRequest(),
          R"({"message_at":)" + kZeroTime +
              R"(,"proposed_locator":{},"lease_id":"","index":0,"record_count":0})");
  AddBoth(c, "OperatorSession", FullOperatorSession(),
          R"({"id":"","ticket_id":"","task_id":"","step_index":0,"session_id":"",)"
          R"("operator_id":"","runner_id":"","status":"","created_at":)" +
              kZeroTime + R"(,"expires_at":)" + kZeroTime + R"(,"confirmed_at":)" + kZeroTime +
              R"(,"ended_at":)" + kZeroTime + "}");
  AddBoth(c, "HumanState", FullHumanState(),
          R"({"status":"","step_index":0,"assertion_id":"","ticket_id":"","ticket_status":"",)"
          R"("handoff_mode":"","operator_session_id":"","handoff_id":"","ticket_expires_at":)" +
              kZeroTime + "}");
  return c;
}

class RecordGoldenTest : public testing::TestWithParam<GoldenCase> {};

TEST_P(RecordGoldenTest, WritesTheHandWrittenBytesAndReadsThemBackUnchanged) {
  const GoldenCase& c = GetParam();
  Result<std::string> got = c.encode();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, c.want);

  bool equal = false;
  Result<std::string> again = c.reread(&equal);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(equal) << "reading the golden bytes gave a different record";
  EXPECT_EQ(*again, c.want);
}

INSTANTIATE_TEST_SUITE_P(EveryRecord, RecordGoldenTest, testing::ValuesIn(AllRecords()),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace vantorra::operations
