/*
 * Keeps a process-wide set of the addresses of live notifiers, guarded by one lock, and delivers
 * the metadata-ready call. Constructors insert and the destructor erases; both leave the set alone
 * when the lock times out, and IsRegistered then answers false.
 */
#include "viewer/model/metadata_notifier.h"

#include <set>

#include "viewer/foundation/sync.h"

namespace {

struct SRegistry {
  CSync lock;
  std::set<const CMetaDataNotifier*> notifiers;
};

// Kept for the life of the process: notifiers of static objects may go after main.
SRegistry& Registry() {
  static SRegistry* registry = new SRegistry;
  return *registry;
}

constexpr DWORD kRegistryTimeOut = 60000;

void Add(const CMetaDataNotifier* notifier) {
  SRegistry& r = Registry();
  CLock hold(&r.lock, kRegistryTimeOut);
  if (!hold.IsTimeOut()) r.notifiers.insert(notifier);
}

}  // namespace

CMetaDataNotifier::CMetaDataNotifier() {
  Add(this);
}

CMetaDataNotifier::CMetaDataNotifier(const CMetaDataNotifier&) {
  Add(this);
}

CMetaDataNotifier::~CMetaDataNotifier() {
  SRegistry& r = Registry();
  CLock hold(&r.lock, kRegistryTimeOut);
  if (!hold.IsTimeOut()) r.notifiers.erase(this);
}

void CMetaDataNotifier::NotifyMetaDataReady(CMetaDataNotifier* notifier, CSlice* slice) {
  if (!notifier) return;
  {
    // The scope ends before the callback, so OnMetaDataReady runs without the registry lock and
    // notifiers can be made or destroyed meanwhile.
    SRegistry& r = Registry();
    CLock hold(&r.lock, kRegistryTimeOut);
  }
  notifier->OnMetaDataReady(slice);
}

bool CMetaDataNotifier::IsRegistered(const CMetaDataNotifier* notifier) {
  SRegistry& r = Registry();
  CLock hold(&r.lock, kRegistryTimeOut);
  return !hold.IsTimeOut() && r.notifiers.count(notifier) != 0;
}
