// The data folder of the development control plane: the database, the workflow signing key and
// the runner's pairing file, all readable by their owner only.
//
//   DIR/devplane.db             the store (store.h), with its -wal and -shm companions
//   DIR/workflow-signing.key    the Ed25519 signing key: its 32-byte seed, standard base64
//   DIR/runner.json             the pairing file the runner reads: control_plane, token,
//                               workflow_public_key
//   DIR/devplane.lock           held by the one devplane serving the folder
//
//   Result<DataFolder> data = DataFolder::Open(dir, /*create=*/true);
//   Result<SigningKey> key = data->LoadOrCreateKey();
//   Result<runner::PairingConfig> pairing = data->Pair(store, "http://127.0.0.1:8030", *key);
//
// Called from the program's main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/devplane/store.h"
#include "internal/platform/ed25519_signer.h"
#include "internal/platform/error.h"
#include "internal/runner/config.h"

namespace vantorra::devplane {

// The id of the runner the pairing file pairs.
inline constexpr std::string_view kRunnerID = "runner-1";

// The control plane's signing key, as it signs workflows and envelopes.
class SigningKey {
 public:
  explicit SigningKey(platform::Ed25519KeyPair key) : key_(std::move(key)) {}
  // The public key as standard base64, the pairing file's `workflow_public_key`.
  std::string PublicKeyBase64() const;
  // The standard-base64 Ed25519 signature of `message`. Code: "crypto_failed".
  Result<std::string> Sign(std::string_view message) const;

 private:
  platform::Ed25519KeyPair key_;
};

class DataFolder {
 public:
  // The folder `dir`; with `create`, made (owner-only) when missing. Codes: "data_folder_missing"
  // (absent, without `create`), "data_folder_unusable" (not a folder, or cannot be made).
  static Result<DataFolder> Open(const std::filesystem::path& dir, bool create);

  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path DatabaseFile() const { return dir_ / "devplane.db"; }
  std::filesystem::path KeyFile() const { return dir_ / "workflow-signing.key"; }
  std::filesystem::path PairingFile() const { return dir_ / "runner.json"; }

  // The signing key, made and written on first use. Codes: "signing_key_invalid" (a key file
  // that does not hold a base64 32-byte seed), "data_folder_unusable".
  Result<SigningKey> LoadOrCreateKey() const;
  // The signing key; "signing_key_missing" before the first LoadOrCreateKey.
  Result<SigningKey> LoadKey() const;

  // Writes the pairing file for a control plane at `base`: the token of the existing pairing
  // file when the store still knows it (else a fresh random one, which the store's runner
  // kRunnerID then takes) and the key's public half. Codes: "data_folder_unusable", the store's.
  Result<runner::PairingConfig> Pair(Store& store, std::string_view base,
                                     const SigningKey& key) const;

  // The control plane address of the existing pairing file, if any.
  std::optional<std::string> PairedBase() const;

  // Takes the folder's serving lock (DIR/devplane.lock, an exclusive advisory lock that the
  // system releases when the process ends, however it ends), held until the returned object is
  // destroyed. Code: "data_folder_in_use" while another devplane serves this folder.
  class ServingLock {
   public:
    explicit ServingLock(int fd) : fd_(fd) {}
    ServingLock(ServingLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ServingLock& operator=(ServingLock&&) = delete;
    ~ServingLock();

   private:
    int fd_;
  };
  Result<ServingLock> LockForServing() const;

 private:
  explicit DataFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// platform::WritePrivateFile (owner-only from its creation, written in one step) with the data
// folder's code: "data_folder_unusable".
Result<void> WritePrivateFile(const std::filesystem::path& path, std::string_view text);

}  // namespace vantorra::devplane
