/*
 * Holds the process-wide reply options, the repository map and the set of model names in one
 * static store. Options and repositories are handed out by reference, so callers must hold the
 * matching lock while using them; Get and the model-name methods do their own locking and return
 * copies or plain results.
 */
#include "viewer/settings/reply_options.h"

#include <mutex>

namespace {

struct SStore {
  CSync optionLock;
  SReplyOptions options;
  CSync repositoryLock;
  std::map<std::wstring, std::wstring> repositories;
  std::mutex modelLock;
  std::set<std::wstring> modelNames;
};

SStore& Store() {
  static SStore store;
  return store;
}

}  // namespace

SReplyOptions& CReplyOptions::Options() { return Store().options; }
CSync& CReplyOptions::OptionLock() { return Store().optionLock; }

SReplyOptions CReplyOptions::Get() {
  CLock hold(&Store().optionLock, 60000);
  return Store().options;
}

std::map<std::wstring, std::wstring>& CReplyOptions::Repositories() { return Store().repositories; }
CSync& CReplyOptions::RepositoryLock() { return Store().repositoryLock; }

void CReplyOptions::AddModelName(const std::wstring& name) {
  std::lock_guard<std::mutex> hold(Store().modelLock);
  Store().modelNames.insert(name);
}

bool CReplyOptions::IsModelNameListed(const std::wstring& name) {
  std::lock_guard<std::mutex> hold(Store().modelLock);
  return Store().modelNames.count(name) != 0;
}

std::set<std::wstring> CReplyOptions::ModelNames() {
  std::lock_guard<std::mutex> hold(Store().modelLock);
  return Store().modelNames;
}

bool CReplyOptions::IsSmartHangingProtocolEnabled() {
  // Both switches are taken from a single copy, so the lock is acquired only once.
  const SReplyOptions o = Get();
  return o.shpSiteEnabled && o.shpModalityEnabled;
}

// The locks are taken one after another, never nested, so no lock order arises here.
void CReplyOptions::ResetForTest() {
  {
    CLock hold(&Store().optionLock, 60000);
    Store().options = SReplyOptions();
  }
  {
    CLock hold(&Store().repositoryLock, 60000);
    Store().repositories.clear();
  }
  std::lock_guard<std::mutex> hold(Store().modelLock);
  Store().modelNames.clear();
}
