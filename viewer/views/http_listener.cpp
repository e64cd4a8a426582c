/*
 * Forwards finished loads to the main frame's message queue and keeps the set of slices on show.
 * Image panes reach the instance through an atomic pointer that the constructor sets and the
 * destructor clears, and their calls change a slice's cache state, its notifiers and the set
 * together. The set is touched under m_lock, while calls into slices are made outside it.
 */
#include "viewer/views/http_listener.h"

#include <atomic>
#include <cstdint>

#include "platform/ui/window.h"
#include "viewer/cache/cache_factory.h"
#include "viewer/views/app_shell.h"

namespace {

constexpr DWORD kSetTimeout = 60000;
std::atomic<CHttpListener*> g_registry{nullptr};

// The entry travels as a bare integer in wParam. Posting returns at once, so the caller does not
// wait for the main frame.
void PostToMainFrame(std::uintptr_t item) {
  const plat::ui::Hwnd frame = GetViewsAppShell()->GetMainFrameWindow();
  if (!frame || !plat::ui::IsWindow(frame)) return;
  plat::ui::PostMessage(frame, CHttpListener::WM_LOAD_FINISHED,
                        static_cast<plat::ui::win::WPARAM>(item), 0);
}

}  // namespace

CHttpListener::CHttpListener() {
  CCacheFactory::GetInstance()->SetGlobalReceiver(this);
  g_registry.store(this);
  PostToMainFrame(0);
}

CHttpListener::~CHttpListener() {
  CHttpListener* self = this;
  // Clears the pointer only while it still names this object, so a listener made later stays the
  // registry.
  g_registry.compare_exchange_strong(self, nullptr);
  // Out of the live receivers before the members go: the caches stop calling.
  UnregisterLoadNotify();
  if (CCacheFactory* factory = CCacheFactory::Peek()) {
    if (factory->GetGlobalReceiver() == this) factory->SetGlobalReceiver(nullptr);
  }
  std::set<IViewSlice*> slices;
  {
    CLock lock(&m_lock, kSetTimeout);
    if (!lock.IsTimeOut()) slices.swap(m_slices);
  }
  // Works on the swapped-out copy, so m_lock is not held during these calls.
  for (IViewSlice* slice : slices) slice->RemoveNotifier(this);
}

CHttpListener* CHttpListener::GetRegistry() { return g_registry.load(); }

void CHttpListener::LoadFinished(ILayer* layer) {
  PostToMainFrame(reinterpret_cast<std::uintptr_t>(layer));
}

void CHttpListener::OnSliceGone(IViewSlice* slice) {
  // Drops the pointer without calling the slice, which is going away.
  CLock lock(&m_lock, kSetTimeout);
  m_slices.erase(slice);
}

void CHttpListener::RegisterSlice(IViewSlice* slice) {
  if (!slice) return;
  slice->SetCacheState(EICS_VISIBLE, true);
  slice->AddNotifier(this);
  CLock lock(&m_lock, kSetTimeout);
  m_slices.insert(slice);
}

void CHttpListener::UnregisterSlice(IViewSlice* slice) {
  if (!slice) return;
  slice->SetCacheState(EICS_VISIBLE, false);
  slice->RemoveNotifier(this);
  CLock lock(&m_lock, kSetTimeout);
  m_slices.erase(slice);
}

void CHttpListener::MarkSlice(IViewSlice* slice, bool active) {
  if (!slice) return;
  if (active && !GetViewsAppShell()->IsSingleSeries()) {
    slice->SetCacheState(EICS_ACTIVE, true);
  } else {
    slice->SetCacheState(EICS_VISIBLE, true);
  }
}

bool CHttpListener::IsRegistered(IViewSlice* slice) {
  CLock lock(&m_lock, kSetTimeout);
  return m_slices.count(slice) != 0;
}

std::size_t CHttpListener::GetRegisteredCount() {
  CLock lock(&m_lock, kSetTimeout);
  return m_slices.size();
}
