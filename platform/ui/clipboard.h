// The clipboard: blocks of data by format (standard CF_ values and registered formats), with
// the framework's memory-block calls. Unicode text is mirrored to and from the desktop's
// clipboard through the presenter. Data is stored as given: a program that puts UTF-16 into
// CF_TEXT reads UTF-16 back. CF_BITMAP and CF_PALETTE hold GDI handles, owned by the
// clipboard once set.
#pragma once

#include <cstddef>

#include "platform/ui/win.h"

namespace plat::ui {

namespace win {
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = 0x0042;
inline constexpr UINT GPTR = 0x0040;
}  // namespace win

win::HANDLE GlobalAlloc(win::UINT flags, std::size_t bytes);
void* GlobalLock(win::HANDLE block);
win::BOOL GlobalUnlock(win::HANDLE block);
std::size_t GlobalSize(win::HANDLE block);
win::HANDLE GlobalFree(win::HANDLE block);  // null on success

// One thread has the clipboard open at a time (ERROR_ACCESS_DENIED for another).
win::BOOL OpenClipboard(Hwnd owner);
win::BOOL CloseClipboard();
win::BOOL EmptyClipboard();
// The clipboard takes the block (or GDI handle); null data is not supported (delayed rendering).
win::HANDLE SetClipboardData(win::UINT format, win::HANDLE data);
// Valid until the clipboard is emptied; the caller does not free it.
win::HANDLE GetClipboardData(win::UINT format);
win::BOOL IsClipboardFormatAvailable(win::UINT format);
win::UINT EnumClipboardFormats(win::UINT format);
int CountClipboardFormats();
win::UINT RegisterClipboardFormat(const wchar_t* name);
int GetClipboardFormatName(win::UINT format, wchar_t* buffer, int count);
Hwnd GetClipboardOwner();

}  // namespace plat::ui
