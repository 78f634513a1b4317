// The bridge credential file the development bridge writes for its clients: a JSON object with
// `port` and `token`, readable and writable by its owner only (contract/credentials.h reads it).
//
//   if (auto r = WriteCredentials(DefaultBridgeConfigPath(), server->Port(), token); !r) ...
//   RemoveCredentials(path, token);   // at shut-down, unless another bridge has replaced it
//
// Called from the program's main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace vantorra::devbridge {

// Writes the file at `path` with platform::WritePrivateFile (owner-only from its creation, in
// one step; missing folders made 0700). Code: "credentials_unwritable".
platform::Result<void> WriteCredentials(const std::string& path, std::int64_t port,
                                        std::string_view token);

// Removes the file at `path` when it still holds `token`; leaves it otherwise.
void RemoveCredentials(const std::string& path, std::string_view token);

}  // namespace vantorra::devbridge
