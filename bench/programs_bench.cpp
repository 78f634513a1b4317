// The page programs' own run time in real headless Chromium: one evaluation of the order-list
// program, as a collection reads a page, on an order list of 500 rows (the most a page may hold)
// in the seller center's order-list layout. What is measured is the evaluation round trip
// through the DevTools pipe, the program's reading of the page included.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "internal/operations/programs.h"
#include "internal/testing/page_browser.h"
#include "internal/testing/workflows.h"

namespace vantorra::operations {
namespace {

using platform::Result;

constexpr int kRows = 500;

// An order list page of `rows` orders, all on page 1 of 1 of the "全部" tab.
std::string OrderListPage(int rows) {
  std::string html =
      "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Pedidos</title>"
      "</head><body><h1>Pedidos</h1>"
      "<div data-log_page_name=\"orders_list\" data-log_tab_name=\"all\">"
      "<div role=\"tablist\"><div class=\"p-tabs-header-title p-tabs-header-title-active\" "
      "role=\"tab\">\u5168\u90e8</div></div>"
      "<div data-log_module_name=\"order_list\"><span>\u627e\u5230 " +
      std::to_string(rows) +
      " \u4e2a\u8ba2\u5355</span>"
      "<div class=\"custom_scroll_table\" data-log_module_name=\"table_component\"><table>"
      "<thead><tr><th>ID do pedido</th><th>Produto</th><th>Cliente</th><th>Status do pedido</th>"
      "</tr></thead><tbody>";
  for (int i = 0; i < rows; ++i) {
    std::string id = std::to_string(578120349911000000 + i);
    html += "<tr><td><span class=\"order_id_number\">" + id + "</span></td><td>Produto " +
            std::to_string(i) + "</td><td>Cliente " + std::to_string(i) +
            "</td><td><div class=\"p-space-vertical\"><div class=\"p-space-item\">Enviado</div>"
            "</div></td></tr>";
  }
  html +=
      "</tbody></table></div><div class=\"p-pagination\"><ul class=\"p-pagination-list\">"
      "<li class=\"p-pagination-item p-pagination-item-active\" aria-label=\"\u7b2c 1 "
      "\u9875\">1</li><li class=\"p-pagination-item p-pagination-item-next "
      "p-pagination-item-disabled\" aria-label=\"\u4e0b\u4e00\u4e2a\"><button disabled>"
      "Pr\u00f3xima p\u00e1gina</button></li></ul></div></div></div></body></html>";
  return html;
}

void BM_OrderListProgram500Rows(benchmark::State& state) {
  auto browser = vantorra::testing::PageBrowser::Start();
  if (!browser) {
    state.SkipWithError(("no browser: " + browser.error().code()).c_str());
    return;
  }
  if (!(*browser)->Open("https://seller-br.tiktok.com/order", OrderListPage(kRows))) {
    state.SkipWithError("the page did not load");
    return;
  }
  const Workflow w = vantorra::testing::OrderListWorkflow();
  const Step* collect = nullptr;
  for (const Step& step : w.Steps) {
    if (step.Collection) collect = &step;
  }
  Result<std::string> program =
      collect ? collectionScript(w.InspectionVersion, *collect) : platform::Fail("no_collection");
  if (!program) {
    state.SkipWithError(("no program: " + program.error().code()).c_str());
    return;
  }
  for (auto _ : state) {
    Result<platform::json::Value> read = (*browser)->Evaluate(*program);
    const platform::json::Value* records = read ? read->Find("records") : nullptr;
    if (!records || !records->IsArray() || records->AsArray().size() != kRows) {
      state.SkipWithError("the program did not read the page");
      return;
    }
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_OrderListProgram500Rows)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace vantorra::operations
