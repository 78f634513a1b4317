// Shared pieces of the development control plane's tests (header-only): a data folder with a
// store on a clock the test moves, a signed task to queue, the runner's heartbeat for the demo
// bridge account, well-formed collection pages, and the check of a whole demo collection.
//
//   StoreFixture f;                                   // a fresh folder, store and signing key
//   std::string id = f.Queue(vantorra::testing::OrderCollectionWorkflow());
//   f.clock.Advance(31s);                             // a lease of 30 s has run out
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/devplane/collection_pages.h"
#include "internal/devplane/data_folder.h"
#include "internal/devplane/enqueue.h"
#include "internal/devplane/store.h"
#include "internal/operations/collection.h"
#include "internal/runner/heartbeat.h"
#include "internal/testing/temp_dir.h"

namespace vantorra::devplane::test {

using namespace std::chrono_literals;

// The demo store of the development bridge, and its one account.
inline constexpr std::string_view kOrigin = "https://seller-br.tiktok.com";
inline constexpr std::string_view kAccount = "1";

// A clock that stands still until the test moves it; starts at the real time (to the
// millisecond the store keeps), so that what the command line signs with the real clock holds.
struct TestClock {
  Time now = FromMillis(ToMillis(Time::Now()));
  void Advance(std::chrono::milliseconds d) { now = now.Add(d); }
};

// The runner's heartbeat with the development bridge's demo account (native id 1).
inline runner::Heartbeat DemoHeartbeat() {
  return runner::BuildHeartbeat({.bridge_ready = true,
                                 .relay_ready = false,
                                 .model_ready = true,
                                 .accounts = {runner::ManifestAccount{.ID = 1,
                                                                      .Name = "demo",
                                                                      .StoreName = "Loja Demo",
                                                                      .Platform = "tiktok_shop",
                                                                      .Region = "BR",
                                                                      .Launchable = true}}});
}

// A well-formed page of orders with these ids: count and digest agree with the records.
inline operations::DataPage OrdersPage(std::int64_t number, const std::vector<std::string>& ids,
                                       bool terminal) {
  operations::DataPage p;
  p.Number = number;
  p.Records = operations::json::List<operations::Record>::Empty();
  for (const std::string& id : ids)
    p.Records.push_back(operations::Record{.ID = id, .Status = "to ship"});
  p.Count = static_cast<std::int64_t>(p.Records.size());
  p.Terminal = terminal;
  p.Digest = operations::PageDigest(p.Number, p.Count, p.Records, p.Terminal);
  p.Screenshot = std::string(64, 'a');
  p.Origin = std::string(kOrigin);
  return p;
}

// The path of a file of the source tree.
inline std::string SourcePath(std::string_view relative) {
  return std::string(VANTORRA_SOURCE_DIR) + "/" + std::string(relative);
}

// The whole text of a file; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The demo order list of the development bridge: twelve orders on three pages.
inline constexpr std::int64_t kDemoOrders = 12;
inline constexpr std::int64_t kDemoPages = 3;

// What the store holds of a task's collection.
struct StoredCollection {
  std::vector<RecordRow> records;
  CollectionSummary summary;
};

// Expects `store` to hold the whole demo order list as the collection of `task`: the summary
// complete with kDemoPages pages and kDemoOrders orders, and that many records, each order
// once. Returns what it read, or nothing (the failure recorded) when it could not read it.
inline std::optional<StoredCollection> ExpectWholeDemoCollection(Store& store,
                                                                 std::string_view task) {
  Result<std::vector<RecordRow>> records = store.Records(task);
  Result<CollectionSummary> summary = store.Summary(task);
  if (!records || !summary) {
    ADD_FAILURE() << "the collection of " << task << " cannot be read";
    return std::nullopt;
  }
  EXPECT_TRUE(summary->Complete);
  EXPECT_EQ(summary->Pages, kDemoPages);
  EXPECT_EQ(summary->Count, kDemoOrders);
  EXPECT_EQ(static_cast<std::int64_t>(records->size()), kDemoOrders);
  std::set<std::string> ids;
  for (const RecordRow& r : *records)
    EXPECT_TRUE(ids.insert(r.id).second) << "order " << r.id << " twice";
  return StoredCollection{.records = std::move(*records), .summary = std::move(*summary)};
}

// A data folder with its signing key and a store whose clock is `clock`, lease 30 s, 3
// attempts; the runner "runner-1" with token "token-1" has sent DemoHeartbeat.
class StoreFixture {
 public:
  StoreFixture() {
    Result<DataFolder> data = DataFolder::Open(dir.Path("data"), true);
    EXPECT_TRUE(data) << data.error();
    folder = std::make_unique<DataFolder>(std::move(*data));
    Result<SigningKey> k = folder->LoadOrCreateKey();
    EXPECT_TRUE(k) << k.error();
    key = std::make_unique<SigningKey>(std::move(*k));
    StoreSettings settings;
    settings.now = [this] { return clock.now; };
    Result<std::unique_ptr<Store>> s = Store::Open(folder->DatabaseFile(), settings);
    EXPECT_TRUE(s) << s.error();
    store = std::move(*s);
    EXPECT_TRUE(store->PutRunner("runner-1", "token-1"));
    EXPECT_TRUE(store->Heartbeat("runner-1", DemoHeartbeat()));
  }

  // Signs `workflow` for the demo account and origin at the clock's time and queues it.
  std::string Queue(operations::Workflow workflow) {
    Result<NewTask> task = PrepareTask(
        *key, std::move(workflow),
        {.account = std::string(kAccount), .origin = std::string(kOrigin), .now = clock.now});
    EXPECT_TRUE(task) << task.error();
    if (!task) return {};
    Result<std::string> id = store->Enqueue(*task);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }

  vantorra::testing::TempDir dir;
  TestClock clock;
  std::unique_ptr<DataFolder> folder;
  std::unique_ptr<SigningKey> key;
  std::unique_ptr<Store> store;
};

}  // namespace vantorra::devplane::test
