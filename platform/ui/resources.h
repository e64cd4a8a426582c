// Resources in the Windows binary layouts: modules (the program's own pack, built in, and
// language packs, resource-only shared libraries loaded by bare name), finding and loading
// resources by type, name and language, strings, accelerators, bitmaps, icons and cursors.
// Packs are made by tools/rescomp from resource scripts (see the README).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ui/controls/controls.h"  // IMAGE_BITMAP, IMAGE_ICON, IMAGE_CURSOR
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace plat {
// Module and resource error numbers (ERROR_BAD_EXE_FORMAT is in platform/base).
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_INVALID_ICON_HANDLE = 1402;
inline constexpr DWORD ERROR_INVALID_ACCEL_HANDLE = 1403;
inline constexpr DWORD ERROR_POPUP_ALREADY_ACTIVE = 1446;
inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;
}  // namespace plat

namespace plat::ui {

struct ResourceEntry;
struct AccelTable;

namespace win {

using HRSRC = ResourceEntry*;
using HACCEL = AccelTable*;
using HGLOBAL = const void*;  // LoadResource gives the data itself
using LANGID = WORD;

// An integer resource name or type.
inline const wchar_t* MAKEINTRESOURCE(UINT id) {
  return reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(id & 0xFFFF));
}
inline bool IS_INTRESOURCE(const wchar_t* p) {
  return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0;
}
constexpr LANGID MAKELANGID(unsigned primary, unsigned sub) {
  return static_cast<LANGID>((sub << 10) | primary);
}
constexpr unsigned PRIMARYLANGID(LANGID l) {
  return l & 0x3FF;
}
constexpr unsigned SUBLANGID(LANGID l) {
  return l >> 10;
}

inline const wchar_t* const RT_CURSOR = MAKEINTRESOURCE(1);
inline const wchar_t* const RT_BITMAP = MAKEINTRESOURCE(2);
inline const wchar_t* const RT_ICON = MAKEINTRESOURCE(3);
inline const wchar_t* const RT_MENU = MAKEINTRESOURCE(4);
inline const wchar_t* const RT_DIALOG = MAKEINTRESOURCE(5);
inline const wchar_t* const RT_STRING = MAKEINTRESOURCE(6);
inline const wchar_t* const RT_ACCELERATOR = MAKEINTRESOURCE(9);
inline const wchar_t* const RT_RCDATA = MAKEINTRESOURCE(10);
inline const wchar_t* const RT_GROUP_CURSOR = MAKEINTRESOURCE(12);
inline const wchar_t* const RT_GROUP_ICON = MAKEINTRESOURCE(14);
inline const wchar_t* const RT_VERSION = MAKEINTRESOURCE(16);
inline const wchar_t* const RT_TOOLBAR = MAKEINTRESOURCE(241);


inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x2;
inline constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x20;

struct ACCEL {
  BYTE fVirt = 0;
  WORD key = 0;
  WORD cmd = 0;
};
inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FNOINVERT = 0x02;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;

struct ICONINFO {
  BOOL fIcon = TRUE;
  DWORD xHotspot = 0;
  DWORD yHotspot = 0;
  HBITMAP hbmMask = nullptr;
  HBITMAP hbmColor = nullptr;
};

inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_CREATEDIBSECTION = 0x2000;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_SHARED = 0x8000;
inline constexpr UINT DI_MASK = 0x0001;
inline constexpr UINT DI_IMAGE = 0x0002;
inline constexpr UINT DI_NORMAL = 0x0003;
inline constexpr UINT DI_DEFAULTSIZE = 0x0008;

}  // namespace win

// Modules. GetModuleHandle(nullptr) is the program: every pack built into it (zor_resources)
// registers with it at start-up. LoadLibrary loads a language pack "Name.dll" as the shared
// library Name.so, from the program's folder first, then the library search path; a failure
// is null with ERROR_MOD_NOT_FOUND (no such file) or ERROR_BAD_EXE_FORMAT (not a pack).
win::HMODULE GetModuleHandle(const wchar_t* name);
win::HMODULE LoadLibrary(const wchar_t* name);
win::HMODULE LoadLibraryEx(const wchar_t* name, win::HANDLE reserved, DWORD flags);
win::BOOL FreeLibrary(win::HMODULE module);
// A module over pack bytes the caller keeps alive (for tests and in-memory packs).
win::HMODULE LoadPackFromMemory(const void* data, std::size_t size);

// The language FindResource and LoadString prefer (initially 0x0409).
win::LANGID GetThreadUILanguage();
win::LANGID SetThreadUILanguage(win::LANGID language);

// FindResourceEx: the exact language, then its primary language with sub-language 0, then
// LANG_NEUTRAL. FindResource: the thread's UI language in that order, then 0x0409, then any.
win::HRSRC FindResource(win::HMODULE module, const wchar_t* name, const wchar_t* type);
win::HRSRC FindResourceEx(win::HMODULE module, const wchar_t* type, const wchar_t* name,
                          win::LANGID language);
win::HGLOBAL LoadResource(win::HMODULE module, win::HRSRC resource);
const void* LockResource(win::HGLOBAL data);
DWORD SizeofResource(win::HMODULE module, win::HRSRC resource);
win::LANGID ResourceLanguage(win::HRSRC resource);

// Strings: the length copied (without the terminator, truncated to max - 1); max 0 stores a
// pointer to the read-only text in *buffer and returns its length. 0 when missing.
int LoadString(win::HINSTANCE instance, win::UINT id, wchar_t* buffer, int max);
// The string under exactly this language's block, or the FindResource order when language
// is 0xFFFF; false when the module has no such string (an empty string is found).
bool LoadStringLang(win::HINSTANCE instance, win::UINT id, win::LANGID language,
                    std::wstring* out);

// Accelerators. TranslateAccelerator sends WM_COMMAND (HIWORD 1, or WM_SYSCOMMAND for
// SC_ ids) to the window for a matching WM_KEYDOWN / WM_SYSKEYDOWN / WM_CHAR and returns 1.
win::HACCEL LoadAccelerators(win::HINSTANCE instance, const wchar_t* name);
win::HACCEL CreateAcceleratorTable(const win::ACCEL* entries, int count);
win::BOOL DestroyAcceleratorTable(win::HACCEL table);
int CopyAcceleratorTable(win::HACCEL table, win::ACCEL* out, int count);
int TranslateAccelerator(Hwnd hwnd, win::HACCEL table, win::MSG* msg);

// Pictures. Bitmaps become DIB sections with the resource's bit depth. PNG resources (type
// "PNG") become 32-bit DIB sections with premultiplied alpha.
win::HBITMAP LoadBitmap(win::HINSTANCE instance, const wchar_t* name);
win::HBITMAP LoadPng(win::HINSTANCE instance, const wchar_t* name);
// A picture file of any format the layer decodes (BMP, PNG, JPEG, GIF, TIFF, ...) as a 32-bit
// DIB section, transparent parts on black; null when the file cannot be read or decoded.
win::HBITMAP LoadPictureFile(const wchar_t* path);
// Icons and cursors: null instance gives the standard ones (IDI_, IDC_); otherwise the group
// resource's image nearest the size asked (0: the system size).
win::HICON LoadIcon(win::HINSTANCE instance, const wchar_t* name);
win::HCURSOR LoadCursor(win::HINSTANCE instance, const wchar_t* name);
inline win::HICON LoadIcon(win::HINSTANCE instance, win::UINT id) {
  return LoadIcon(instance, win::MAKEINTRESOURCE(id));
}
// With LR_LOADFROMFILE an IMAGE_BITMAP is read from the bitmap file `name` (a DIB section).
win::HANDLE LoadImage(win::HINSTANCE instance, const wchar_t* name, win::UINT type, int cx,
                      int cy, win::UINT flags);
// One image of an RT_ICON / RT_CURSOR resource (BMP or PNG data; cursors with their hot spot).
win::HICON CreateIconFromResourceEx(const win::BYTE* data, DWORD size, win::BOOL icon,
                                    DWORD version, int cx, int cy, win::UINT flags);
int LookupIconIdFromDirectoryEx(const win::BYTE* directory, win::BOOL icon, int cx, int cy,
                                win::UINT flags);
win::HICON CreateIconIndirect(const win::ICONINFO* info);
win::BOOL GetIconInfo(win::HICON icon, win::ICONINFO* info);
win::HICON CopyIcon(win::HICON icon);
win::BOOL DestroyIcon(win::HICON icon);
win::BOOL DestroyCursor(win::HCURSOR cursor);
// Size of an icon or cursor in pixels.
Size GetIconSize(win::HICON icon);
win::BOOL DrawIconEx(win::HDC dc, int x, int y, win::HICON icon, int cx, int cy, win::UINT step,
                     win::HBRUSH flicker, win::UINT flags);
win::BOOL DrawIcon(win::HDC dc, int x, int y, win::HICON icon);

// The framework's view of resources: the module its lookups use (the program unless set, as
// AfxGetResourceHandle / AfxSetResourceHandle) and raw data by type and name.
class Resources {
 public:
  struct Data {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    explicit operator bool() const { return bytes != nullptr; }
  };
  static win::HINSTANCE Program();
  static win::HINSTANCE Current();
  static void SetCurrent(win::HINSTANCE module);
  // FindResource, LoadResource and LockResource in one; empty when missing.
  static Data Find(const wchar_t* type, const wchar_t* name, win::HINSTANCE module = nullptr);
  static Data Find(const wchar_t* type, const wchar_t* name, win::LANGID language,
                   win::HINSTANCE module);
  static std::wstring String(win::UINT id, win::HINSTANCE module = nullptr);
};

namespace detail {
// Called by the generated source of a program pack before main.
void RegisterProgramPack(const unsigned char* data, std::size_t size);
}  // namespace detail

}  // namespace plat::ui
