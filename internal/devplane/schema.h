// The database schema of the development control plane, as numbered migrations. A database
// records the migrations applied to it in `schema_migrations`; opening it applies the missing
// ones in order, each in its own transaction, and refuses a database that a newer build has
// migrated further ("storage_schema_newer").
//
//   if (auto r = Migrate(db); !r) return r;     // on every open
//
// Times are stored as Unix milliseconds (INTEGER), records as their canonical JSON (TEXT).
// Called from the opening thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "internal/devplane/sqlite.h"

namespace vantorra::devplane {

struct Migration {
  std::int64_t version;
  std::string_view name;
  std::string_view sql;
};

// Every migration, by version from 1 without gaps.
std::span<const Migration> Migrations();

// The highest version this build knows.
std::int64_t SchemaVersion();

// Applies the missing migrations. Codes: "storage_schema_newer", and those of the database.
Result<void> Migrate(Database& db);

}  // namespace vantorra::devplane
