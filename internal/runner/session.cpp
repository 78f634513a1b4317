#include "internal/runner/session.h"

#include <utility>

#include "internal/runner/bridge_client.h"

namespace vantorra::runner {
namespace {

using platform::Fail;

constexpr std::string_view kConflict = "session_contract_conflict";

bool KnownStatus(std::string_view status) {
  return status == "starting" || status == "active" || status == "closing" || status == "closed" ||
         status == "failed";
}

}  // namespace

void UploadCleanups::Add(Cleanup cleanup) {
  if (!cleanup) return;
  std::lock_guard lock(mu_);
  cleanups_.push_back(std::move(cleanup));
}

void UploadCleanups::Run() {
  std::vector<Cleanup> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(cleanups_);
  }
  for (Cleanup& cleanup : taken)
    cleanup();
}

std::size_t UploadCleanups::Size() const {
  std::lock_guard lock(mu_);
  return cleanups_.size();
}

Result<Session> DecodeSession(const SessionDocument& doc) {
  if (doc.Account < 0) return Fail("response_invalid", "account_id");
  Session session;
  session.UploadDirectory = doc.UploadDirectory;
  session.ID = doc.ID;
  session.Account = doc.Account;
  session.Status = doc.Status;
  session.Boundary = doc.Boundary;

  if (doc.Ready) {
    const bool ready = *doc.Ready;
    if (session.Status.empty()) session.Status = ready ? "active" : "starting";
    if (!KnownStatus(session.Status)) return Fail(std::string(kConflict), "status");
    if ((session.Status == "active") != ready) return Fail(std::string(kConflict), "ready");
  }

  if (doc.CurrentURL) {
    if (doc.URL && *doc.URL != *doc.CurrentURL) return Fail(std::string(kConflict), "url");
    session.URL = *doc.CurrentURL;
  } else if (doc.URL) {
    session.URL = *doc.URL;
  }
  return session;
}

Result<Session> ReadSession(std::string_view text) {
  Result<SessionDocument> doc = json::Read<SessionDocument>(text);
  if (!doc) return Fail(std::move(doc.error()));
  return DecodeSession(*doc);
}

SessionDocument EncodeSession(const Session& session) {
  return SessionDocument{.UploadDirectory = session.UploadDirectory,
                         .ID = session.ID,
                         .Account = session.Account,
                         .Status = session.Status,
                         .CurrentURL = session.URL,
                         .Boundary = session.Boundary,
                         .Ready = std::nullopt,
                         .URL = std::nullopt};
}

Result<Session> SessionFromReply(const SessionDocument& doc) {
  Result<Session> session = DecodeSession(doc);
  if (!session && session.error() == kConflict) {
    return Fail("response_invalid", std::string(kConflict));
  }
  return session;
}

Result<Session> GetSession(const Context& ctx, const BridgeClient& bridge,
                           std::string_view session_id) {
  return bridge.Session(ctx, session_id);
}

Result<Session> RereadSession(const Context& ctx, const BridgeClient& bridge, const Session& held) {
  Result<Session> fresh = GetSession(ctx, bridge, held.ID);
  if (!fresh) return fresh;
  fresh->Uploads = held.Uploads;
  fresh->Closing = held.Closing;
  return fresh;
}

Result<std::vector<Session>> ListSessions(const Context& ctx, const BridgeClient& bridge) {
  return bridge.Sessions(ctx);
}

}  // namespace vantorra::runner
