#include "platform/ui/clipboard.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/sync/thread.h"
#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"

namespace plat::ui {

using namespace win;

namespace detail {
UINT RegisterName(const wchar_t* name);
std::wstring RegisteredName(UINT value);
// The desktop clipboard's text through the presenter (qt/clipboard_qt.cpp).
void MirrorText(const std::u16string& text);
bool DesktopText(std::u16string* text);
}  // namespace detail

namespace {

struct Block {
  std::vector<std::uint8_t> bytes;
  int locks = 0;
};

struct Blocks {
  std::mutex m;
  std::unordered_set<Block*> live;
};
Blocks& B() {
  static Blocks* b = new Blocks;
  return *b;
}

Block* LiveBlock(HANDLE h) {
  auto* b = static_cast<Block*>(h);
  std::lock_guard<std::mutex> g(B().m);
  return B().live.count(b) ? b : nullptr;
}

bool IsGdiFormat(UINT f) {
  return f == CF_BITMAP || f == CF_PALETTE;
}

struct Board {
  std::mutex m;
  DWORD openBy = 0;
  Hwnd owner = nullptr;
  bool changed = false;
  std::map<UINT, HANDLE> data;  // formats in the order of their numbers
  std::vector<UINT> order;      // formats in the order they were set
};
Board& C() {
  static Board* c = new Board;
  return *c;
}

void FreeData(UINT format, HANDLE h) {
  if (IsGdiFormat(format))
    DeleteObject(static_cast<HGDIOBJ>(h));
  else
    GlobalFree(h);
}

}  // namespace

HANDLE GlobalAlloc(UINT, std::size_t bytes) {
  if (bytes > (std::size_t{1} << 31)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* b = new Block;
  b->bytes.assign(bytes, 0);
  std::lock_guard<std::mutex> g(B().m);
  B().live.insert(b);
  return b;
}

void* GlobalLock(HANDLE block) {
  Block* b = LiveBlock(block);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++b->locks;
  return b->bytes.empty() ? static_cast<void*>(b) : b->bytes.data();
}

BOOL GlobalUnlock(HANDLE block) {
  Block* b = LiveBlock(block);
  if (!b || b->locks == 0) return FALSE;
  return --b->locks > 0 ? TRUE : FALSE;
}

std::size_t GlobalSize(HANDLE block) {
  Block* b = LiveBlock(block);
  return b ? b->bytes.size() : 0;
}

HANDLE GlobalFree(HANDLE block) {
  Block* b = LiveBlock(block);
  if (!b) return block;
  {
    std::lock_guard<std::mutex> g(B().m);
    B().live.erase(b);
  }
  delete b;
  return nullptr;
}

BOOL OpenClipboard(Hwnd owner) {
  Board& c = C();
  std::lock_guard<std::mutex> g(c.m);
  const DWORD self = CurrentThreadId();
  if (c.openBy && c.openBy != self) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.openBy = self;
  c.owner = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  std::u16string mirror;
  bool push = false;
  {
    Board& c = C();
    std::lock_guard<std::mutex> g(c.m);
    if (c.openBy != CurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    c.openBy = 0;
    if (c.changed) {
      c.changed = false;
      auto it = c.data.find(CF_UNICODETEXT);
      if (it != c.data.end()) {
        Block* b = static_cast<Block*>(it->second);
        const std::size_t n = b->bytes.size() / 2;
        for (std::size_t i = 0; i < n; ++i) {
          const char16_t ch = static_cast<char16_t>(b->bytes[2 * i] | (b->bytes[2 * i + 1] << 8));
          if (!ch) break;
          mirror.push_back(ch);
        }
        push = true;
      }
    }
  }
  if (push) detail::MirrorText(mirror);
  return TRUE;
}

BOOL EmptyClipboard() {
  Board& c = C();
  std::lock_guard<std::mutex> g(c.m);
  if (c.openBy != CurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  for (auto& [f, h] : c.data) FreeData(f, h);
  c.data.clear();
  c.order.clear();
  c.changed = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  if (!data || format == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsGdiFormat(format) && !LiveBlock(data)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Board& c = C();
  std::lock_guard<std::mutex> g(c.m);
  if (c.openBy != CurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  auto it = c.data.find(format);
  if (it != c.data.end() && it->second != data) FreeData(format, it->second);
  if (it == c.data.end()) c.order.push_back(format);
  c.data[format] = data;
  c.changed = true;
  return data;
}

HANDLE GetClipboardData(UINT format) {
  Board& c = C();
  {
    std::lock_guard<std::mutex> g(c.m);
    if (c.openBy != CurrentThreadId()) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return nullptr;
    }
    auto it = c.data.find(format);
    if (it != c.data.end()) return it->second;
    if (format != CF_UNICODETEXT || !c.data.empty()) return nullptr;
  }
  // Nothing of ours: text another program put on the desktop's clipboard.
  std::u16string text;
  if (!detail::DesktopText(&text)) return nullptr;
  HANDLE h = GlobalAlloc(GHND, (text.size() + 1) * 2);
  auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
  for (std::size_t i = 0; i < text.size(); ++i) {
    p[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    p[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  GlobalUnlock(h);
  std::lock_guard<std::mutex> g(c.m);
  c.data[CF_UNICODETEXT] = h;
  c.order.push_back(CF_UNICODETEXT);
  return h;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  Board& c = C();
  std::lock_guard<std::mutex> g(c.m);
  return c.data.count(format) ? TRUE : FALSE;
}

UINT EnumClipboardFormats(UINT format) {
  Board& c = C();
  std::lock_guard<std::mutex> g(c.m);
  if (c.openBy != CurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  if (format == 0) return c.order.empty() ? 0 : c.order.front();
  for (std::size_t i = 0; i + 1 < c.order.size(); ++i)
    if (c.order[i] == format) return c.order[i + 1];
  return 0;
}

int CountClipboardFormats() {
  Board& c = C();
  std::lock_guard<std::mutex> g(c.m);
  return static_cast<int>(c.data.size());
}

UINT RegisterClipboardFormat(const wchar_t* name) {
  return detail::RegisterName(name);
}

int GetClipboardFormatName(UINT format, wchar_t* buffer, int count) {
  if (!buffer || count <= 0) return 0;
  const std::wstring name = detail::RegisteredName(format);
  const int n = std::min<int>(count - 1, static_cast<int>(name.size()));
  std::copy(name.begin(), name.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

Hwnd GetClipboardOwner() {
  Board& c = C();
  std::lock_guard<std::mutex> g(c.m);
  return c.owner;
}

}  // namespace plat::ui
