/*
 * Keeps a control plane's secrets and pairing data as files in one folder and hands out the
 * objects built from them. Open checks or makes the folder, and the other methods derive their
 * file paths from it. The signing key must be loaded or created before pairing, because the
 * pairing file carries its public half. Pairing also needs the store, which decides whether an
 * earlier token still counts. Failures come back as Results with a code.
 */
#include "internal/devplane/data_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "contract/credentials.h"
#include "internal/platform/ascii.h"
#include "internal/platform/crypto.h"
#include "internal/platform/encoding.h"
#include "internal/platform/files.h"
#include "internal/platform/json_binding.h"

namespace vantorra::devplane {

namespace fs = std::filesystem;
using platform::Fail;

std::string SigningKey::PublicKeyBase64() const {
  return platform::Base64Encode(key_.PublicKey());
}

Result<std::string> SigningKey::Sign(std::string_view message) const {
  Result<std::string> raw = key_.Sign(message);
  if (!raw) return Fail(std::move(raw.error()));
  return platform::Base64Encode(*raw);
}

// Replaces the platform's error code with the folder's own and keeps only the detail text.
Result<void> WritePrivateFile(const fs::path& path, std::string_view text) {
  if (Result<void> written = platform::WritePrivateFile(path, text); !written) {
    return Fail("data_folder_unusable", written.error().detail());
  }
  return {};
}

Result<DataFolder> DataFolder::Open(const fs::path& dir, bool create) {
  std::error_code ec;
  if (dir.empty()) return Fail("data_folder_unusable", "no data folder given");
  if (!fs::exists(dir, ec)) {
    if (!create) return Fail("data_folder_missing", dir.string() + " does not exist");
    if (!platform::MakePrivateDirectories(dir)) {
      return Fail("data_folder_unusable", "cannot create " + dir.string());
    }
  }
  // Also catches a path that exists but is a plain file, which skips the creation branch above.
  if (!fs::is_directory(dir, ec)) {
    return Fail("data_folder_unusable", dir.string() + " is not a folder");
  }
  return DataFolder(dir);
}

Result<SigningKey> DataFolder::LoadKey() const {
  std::error_code ec;
  if (!fs::exists(KeyFile(), ec)) return Fail("signing_key_missing");
  Result<std::string> text = platform::ReadFileLimited(KeyFile(), 4096);
  if (!text) return Fail("signing_key_invalid", text.error().ToString());
  // Trimming drops the newline that LoadOrCreateKey writes after the base64 text; a 32-byte seed
  // encodes to 44 characters.
  Result<std::string> seed = platform::Base64Decode(platform::TrimAsciiSpace(*text));
  if (!seed || seed->size() != 32) return Fail("signing_key_invalid", KeyFile().string());
  Result<platform::Ed25519KeyPair> key = platform::Ed25519KeyPair::FromSeed(*seed);
  if (!key) return Fail("signing_key_invalid", key.error().ToString());
  return SigningKey(std::move(*key));
}

Result<SigningKey> DataFolder::LoadOrCreateKey() const {
  Result<SigningKey> existing = LoadKey();
  // Only a missing file leads to a new key. An invalid one is returned as an error and left
  // untouched, since replacing it would change the public key that runners were paired with.
  if (existing || existing.error() != "signing_key_missing") return existing;
  Result<std::string> seed = platform::RandomBytes(32);
  if (!seed) return Fail("data_folder_unusable", seed.error().ToString());
  if (Result<void> w = WritePrivateFile(KeyFile(), platform::Base64Encode(*seed) + "\n"); !w) {
    return Fail(std::move(w.error()));
  }
  // Reads the key back from disk, so the caller gets what a later start will load.
  return LoadKey();
}

DataFolder::ServingLock::~ServingLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<DataFolder::ServingLock> DataFolder::LockForServing() const {
  const fs::path path = dir_ / "devplane.lock";
  // O_CLOEXEC matters for the lock: a flock belongs to the open file description, so a program
  // started from this one would otherwise inherit it and could keep the folder locked after this
  // process ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("data_folder_unusable", "cannot open " + path.string());
  // LOCK_NB makes a second server fail at once instead of waiting for the first to end.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return Fail("data_folder_in_use", "another devplane serves " + dir_.string());
  }
  return ServingLock(fd);
}

std::optional<std::string> DataFolder::PairedBase() const {
  runner::PairingConfig existing;
  if (!contract::ReadPrivateConfig(PairingFile().string(), existing)) return std::nullopt;
  if (existing.ControlPlane.empty()) return std::nullopt;
  return existing.ControlPlane;
}

Result<runner::PairingConfig> DataFolder::Pair(Store& store, std::string_view base,
                                               const SigningKey& key) const {
  runner::PairingConfig existing;
  std::string token;
  if (contract::ReadPrivateConfig(PairingFile().string(), existing) && !existing.Token.empty()) {
    Result<std::string> runner = store.AuthenticateRunner(existing.Token);
    // A token the store knows under another runner's id is not reused.
    if (runner && *runner == kRunnerID) token = existing.Token;
  }
  if (token.empty()) {
    Result<std::string> secret = platform::RandomBytes(32);
    if (!secret) return Fail("data_folder_unusable", secret.error().ToString());
    token = platform::HexEncode(*secret);
    // The store takes the token before the file is written, so a failure here leaves the old
    // pairing file as it was. The token is 64 hex digits, from 32 random bytes.
    if (Result<void> put = store.PutRunner(kRunnerID, token); !put) {
      return Fail(std::move(put.error()));
    }
  }
  runner::PairingConfig pairing{.ControlPlane = std::string(base),
                                .Token = token,
                                .WorkflowPublicKey = key.PublicKeyBase64()};
  Result<std::string> text = platform::json::Canonical(pairing);
  if (!text) return Fail("data_folder_unusable", "pairing file");
  // Rewritten even when the token is kept, because the address or the key may have changed.
  if (Result<void> w = WritePrivateFile(PairingFile(), *text + "\n"); !w) {
    return Fail(std::move(w.error()));
  }
  return pairing;
}

}  // namespace vantorra::devplane
