// In-process drag and drop: data objects holding blocks by clipboard format, drop targets
// registered per window, drop sources and the drag loop. The loop runs modally on the thread
// that starts it with the mouse captured; the target is the registered window under the
// cursor (or its nearest registered ancestor), called on its own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/status.h"
#include "platform/ui/window.h"

namespace plat::ui {

class Window;

namespace win {
using DROPEFFECT = DWORD;
inline constexpr DROPEFFECT DROPEFFECT_NONE = 0;
inline constexpr DROPEFFECT DROPEFFECT_COPY = 1;
inline constexpr DROPEFFECT DROPEFFECT_MOVE = 2;
inline constexpr DROPEFFECT DROPEFFECT_LINK = 4;
inline constexpr DROPEFFECT DROPEFFECT_SCROLL = 0x80000000u;
inline constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
inline constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;
inline constexpr HRESULT DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100u);
inline constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101u);
inline constexpr DWORD MK_ALT = 0x20;  // key state of drag and drop calls
}  // namespace win

// Data by clipboard format. Copies share the data.
class DataObject {
 public:
  DataObject();
  bool IsDataAvailable(win::UINT format) const;
  // A new memory block (GlobalAlloc) with a copy of the data; the caller frees it. Null when
  // the format is not there.
  win::HANDLE GetGlobalData(win::UINT format) const;
  // The bytes of a format, or null.
  const std::vector<std::uint8_t>* GetBytes(win::UINT format) const;
  std::vector<win::UINT> Formats() const;

 protected:
  struct Store;
  std::shared_ptr<Store> store_;
};

// What a drag offers: the framework's data source.
class DropSource;
class DataSource : public DataObject {
 public:
  // The source takes the block (GlobalAlloc) and frees it.
  void CacheGlobalData(win::UINT format, win::HANDLE block);
  void CacheData(win::UINT format, const void* data, std::size_t size);
  void Empty();
  // Runs the drag (see DoDragDrop below); a start rectangle (screen coordinates) makes the
  // drag begin only once the cursor leaves it, before the button goes up.
  win::DROPEFFECT DoDragDrop(win::DROPEFFECT allowed = win::DROPEFFECT_COPY | win::DROPEFFECT_MOVE |
                                                       win::DROPEFFECT_LINK,
                             const Rect* startRect = nullptr, DropSource* source = nullptr);
  // Puts the formats on the clipboard.
  win::BOOL SetClipboard();
};

// The source's say in the drag. The defaults: Escape cancels, releasing the mouse button
// drops, and the standard cursors are shown for the effect.
class DropSource {
 public:
  virtual ~DropSource() = default;
  virtual HRESULT QueryContinueDrag(win::BOOL escapePressed, DWORD keyState);
  virtual HRESULT GiveFeedback(win::DROPEFFECT effect);
};

// A window's drop target. Points are client coordinates of the target's window; the effect
// returned is masked by what the source allows.
class DropTarget {
 public:
  virtual ~DropTarget();
  win::BOOL Register(Window* window);
  win::BOOL Register(Hwnd hwnd);
  void Revoke();
  Hwnd GetHwnd() const { return hwnd_; }

  virtual win::DROPEFFECT OnDragEnter(Window* wnd, DataObject* data, DWORD keyState, Point point);
  virtual win::DROPEFFECT OnDragOver(Window* wnd, DataObject* data, DWORD keyState, Point point);
  virtual void OnDragLeave(Window* wnd);
  virtual win::BOOL OnDrop(Window* wnd, DataObject* data, win::DROPEFFECT effect, Point point);
  // Returns (DROPEFFECT)-1 to have OnDrop called.
  virtual win::DROPEFFECT OnDropEx(Window* wnd, DataObject* data, win::DROPEFFECT dropDefault,
                                   win::DROPEFFECT dropList, Point point);

 private:
  Hwnd hwnd_ = nullptr;
};

// The drag loop: until the source answers DRAGDROP_S_DROP or DRAGDROP_S_CANCEL (or the capture
// is lost). Returns DRAGDROP_S_DROP or DRAGDROP_S_CANCEL; *effect is what the target did
// (DROPEFFECT_NONE when cancelled or refused). E_POINTER for null data or effect.
HRESULT DoDragDrop(DataObject* data, DropSource* source, win::DROPEFFECT allowed, win::DROPEFFECT* effect);
// The registered target of a window (not its ancestors), or null.
DropTarget* GetDropTarget(Hwnd hwnd);

}  // namespace plat::ui
