// Modules and packs, resource lookup, strings and accelerators.
#include "platform/ui/resources.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/text.h"
#include "platform/ui/internal.h"
#include "platform/ui/resdata.h"

namespace plat::ui {

using namespace win;
using detail::Rd16;
using detail::Rd32;

// Parses binary resource packs into entries and finds them again by type, name and language. Packs
// come from the program itself, from shared libraries or from memory, and strings and accelerator
// tables are decoded from the bytes of the entries found. An entry points into its pack without
// copying, so the pack must outlive the module, and a resource handle is the address of an entry,
// which ends with its module. One recursive lock guards the modules, the accelerator tables and
// the current module, while the UI language that steers default lookups belongs to each thread.
struct ResourceEntry {
  bool typeIsName = false;
  std::uint16_t typeId = 0;
  std::u16string typeName;
  bool nameIsName = false;
  std::uint16_t nameId = 0;
  std::u16string name;
  LANGID lang = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  ModuleTag* module = nullptr;
};

// A module handle is the address of this object. The entries sit in a deque because appending to
// one leaves existing elements in place, so resource handles survive the registration of another
// program pack.
struct ModuleTag {
  std::string key;  // the file name loaded, lower case; empty for the program
  void* library = nullptr;
  int refs = 1;
  std::deque<ResourceEntry> entries;
  // LoadString hands out pointers into these strings. Map nodes stay put when others are added, so
  // the text lasts as long as the module.
  std::map<std::pair<const ResourceEntry*, int>, std::wstring> strings;  // LoadString(max 0)
};

struct AccelTable {
  std::vector<ACCEL> entries;
};

namespace {

// Recursive because the language form of Resources::Find holds it while calling Current, which
// takes it again.
std::recursive_mutex& Lock() {
  static std::recursive_mutex m;
  return m;
}

// Created on first use, so packs can be registered during static initialisation in any order, and
// never deleted. It is not in Loaded(), so FreeLibrary rejects its handle.
ModuleTag& ProgramModule() {
  static ModuleTag* m = new ModuleTag;
  return *m;
}

std::vector<ModuleTag*>& Loaded() {
  static std::vector<ModuleTag*> v;
  return v;
}

// Set per thread: two threads may get different translations from the same lookup.
thread_local LANGID t_uiLanguage = 0x0409;
// Null stands for the program; no reference is held on the module.
HINSTANCE g_current = nullptr;

// Reads a pack into the module's entries; false when the bytes are not a well-formed pack.
bool AddPack(ModuleTag* module, const std::uint8_t* d, std::size_t size) {
  // The header takes 16 bytes: the four letters, a number that must be 1, the entry count, and
  // four bytes that are not read.
  if (size < 16 || d[0] != 'Z' || d[1] != 'R' || d[2] != 'E' || d[3] != 'S' || Rd32(d + 4) != 1)
    return false;
  const std::uint32_t count = Rd32(d + 8);
  // Dividing avoids the overflow that count * 20 could have: a pack of 56 bytes has room for (56 -
  // 16) / 20 = 2 records, so a count of 3 is refused.
  if (count > (size - 16) / 20) return false;
  // Decodes a type or name field. With the top bit clear it is a number that must fit 16 bits;
  // with it set, the other bits are the offset from the pack's start of zero-terminated UTF-16
  // text, so 0x80000040 means text at byte 64.
  auto name = [&](std::uint32_t v, bool* isName, std::uint16_t* id, std::u16string* text) {
    if (!(v & 0x80000000u)) {
      *isName = false;
      *id = static_cast<std::uint16_t>(v);
      return v <= 0xFFFF;
    }
    std::size_t at = v & 0x7FFFFFFFu;
    *isName = true;
    text->clear();
    for (;; at += 2) {
      // Checked before every unit, so text without a terminator fails at the pack's end.
      if (at + 2 > size) return false;
      const char16_t c = Rd16(d + at);
      if (!c) return true;
      text->push_back(c);
    }
  };
  std::vector<ResourceEntry> add;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A record is five 32-bit fields: type, name, language, data offset and data length.
    const std::uint8_t* e = d + 16 + 20 * i;
    ResourceEntry r;
    if (!name(Rd32(e), &r.typeIsName, &r.typeId, &r.typeName)) return false;
    if (!name(Rd32(e + 4), &r.nameIsName, &r.nameId, &r.name)) return false;
    r.lang = static_cast<LANGID>(Rd32(e + 8));
    const std::uint32_t off = Rd32(e + 12), len = Rd32(e + 16);
    // The offset is checked first so that size - off cannot wrap. Adding the two instead could:
    // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits.
    if (off > size || len > size - off) return false;
    r.data = d + off;
    r.size = len;
    r.module = module;
    add.push_back(std::move(r));
  }
  // Entries reach the module only once the whole pack has parsed, so a bad record leaves the
  // module as it was.
  for (auto& r : add) module->entries.push_back(std::move(r));
  return true;
}

ModuleTag* ModuleOf(HMODULE m) {
  return m ? m : &ProgramModule();
}

// Only the requested name is upper-cased; stored names are compared as they are, so a pack has to
// hold them in upper case.
std::u16string UpperName(const wchar_t* s) {
  std::wstring w(s);
  for (wchar_t& c : w) c = plat::ToUpper(c);
  return plat::WideToUtf16(w);
}

// A number matches only a numeric field and text only a text field. For a number, wantName is
// empty and not looked at.
bool Matches(bool isName, std::uint16_t id, const std::u16string& text, const wchar_t* want,
             const std::u16string& wantName) {
  if (IS_INTRESOURCE(want))
    return !isName && id == static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(want));
  return isName && text == wantName;
}

// Collects the entries matching type and name, then tries the languages in order of preference. A
// negative language accepts the first match in pack order. The caller must hold the lock.
const ResourceEntry* Lookup(ModuleTag* m, const wchar_t* type, const wchar_t* name,
                            const std::vector<int>& langs) {
  const std::u16string typeName = IS_INTRESOURCE(type) ? std::u16string() : UpperName(type);
  const std::u16string resName = IS_INTRESOURCE(name) ? std::u16string() : UpperName(name);
  bool anyType = false, anyName = false;
  const ResourceEntry* first = nullptr;
  std::vector<const ResourceEntry*> found;
  for (const ResourceEntry& e : m->entries) {
    if (!Matches(e.typeIsName, e.typeId, e.typeName, type, typeName)) continue;
    anyType = true;
    if (!Matches(e.nameIsName, e.nameId, e.name, name, resName)) continue;
    anyName = true;
    if (!first) first = &e;
    found.push_back(&e);
  }
  for (int lang : langs) {
    if (lang < 0) {
      if (first) return first;
      continue;
    }
    for (const ResourceEntry* e : found)
      if (e->lang == lang) return e;
  }
  // The error tells how far the search got: no such type, the type without that name, or both
  // present but in none of the wanted languages.
  SetLastError(!anyType   ? ERROR_RESOURCE_TYPE_NOT_FOUND
               : !anyName ? ERROR_RESOURCE_NAME_NOT_FOUND
                          : ERROR_RESOURCE_LANG_NOT_FOUND);
  return nullptr;
}

// Every entry of the type and name, in the order of the languages: several program packs may
// each hold a block of the same sixteen strings.
std::vector<const ResourceEntry*> LookupAll(ModuleTag* m, const wchar_t* type, const wchar_t* name,
                                            const std::vector<int>& langs) {
  const std::u16string typeName = IS_INTRESOURCE(type) ? std::u16string() : UpperName(type);
  const std::u16string resName = IS_INTRESOURCE(name) ? std::u16string() : UpperName(name);
  std::vector<const ResourceEntry*> found, ordered;
  for (const ResourceEntry& e : m->entries)
    if (Matches(e.typeIsName, e.typeId, e.typeName, type, typeName) &&
        Matches(e.nameIsName, e.nameId, e.name, name, resName))
      found.push_back(&e);
  // A language can occur twice in the order and -1 matches everything, so an entry already placed
  // is skipped and keeps its earliest position.
  for (int lang : langs)
    for (const ResourceEntry* e : found)
      if ((lang < 0 || e->lang == lang) &&
          std::find(ordered.begin(), ordered.end(), e) == ordered.end())
        ordered.push_back(e);
  return ordered;
}

// The language, its primary language, then neutral: 0x0407 gives 0x0407, 0x0007, 0. Without a
// closing -1, a resource held only in some other language is not found.
std::vector<int> ExactOrder(LANGID lang) {
  return {lang, static_cast<int>(PRIMARYLANGID(lang)), 0};
}
// The closing -1 accepts any language, so a default lookup fails only when the type or name is
// missing.
std::vector<int> DefaultOrder() {
  const LANGID ui = t_uiLanguage;
  return {ui, static_cast<int>(PRIMARYLANGID(ui)), 0, 0x0409, 0x0009, -1};
}

std::string ProgramDir() {
  char buf[4096];
  // readlink does not terminate its result, hence the byte kept free and the zero written below.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return std::filesystem::path(buf).parent_path().string();
}

}  // namespace

namespace detail {
// Packs add up in the one program module. For equal languages the pack registered first is found
// first. The bytes must stay valid for the life of the process.
void RegisterProgramPack(const unsigned char* data, std::size_t size) {
  std::lock_guard<std::recursive_mutex> g(Lock());
  AddPack(&ProgramModule(), data, size);
}
}  // namespace detail

// Adds no reference, so the handle is good only while another holder keeps the module loaded.
HMODULE GetModuleHandle(const wchar_t* name) {
  if (!name) return &ProgramModule();
  std::string key = std::filesystem::path(plat::WideToUtf8(name)).filename().string();
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard<std::recursive_mutex> g(Lock());
  for (ModuleTag* m : Loaded())
    if (m->key == key) return m;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// The file handle and the flags are ignored.
HMODULE LoadLibraryEx(const wchar_t* name, HANDLE, DWORD) {
  return LoadLibrary(name);
}

HMODULE LoadLibrary(const wchar_t* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string given = plat::WideToUtf8(name);
  std::filesystem::path file(given);
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Windows names are mapped to shared objects: "Strings.DLL" opens "Strings.so". The file keeps
  // its case, while the key is lowered to "strings.so".
  if (ext == ".dll" || ext.empty()) file.replace_extension(".so");
  std::string key = file.filename().string();
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard<std::recursive_mutex> g(Lock());
  // The key leaves out the folder, so a second load with the same file name returns the module
  // already there, and each load needs its own FreeLibrary.
  for (ModuleTag* m : Loaded())
    if (m->key == key) {
      ++m->refs;
      return m;
    }
  void* lib = nullptr;
  if (file.has_parent_path()) {
    lib = dlopen(file.string().c_str(), RTLD_NOW | RTLD_LOCAL);
  } else {
    const std::string dir = ProgramDir();
    std::error_code ec;
    const std::filesystem::path beside = std::filesystem::path(dir) / file;
    // A bare name is tried beside the executable first and then on the loader's own search path.
    // The error code keeps is_regular_file from throwing.
    if (!dir.empty() && std::filesystem::is_regular_file(beside, ec))
      lib = dlopen(beside.string().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen(file.string().c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!lib) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const auto* data = static_cast<const std::uint8_t*>(dlsym(lib, "zor_resource_pack"));
  const auto* size = static_cast<const unsigned long long*>(dlsym(lib, "zor_resource_pack_size"));
  auto m = std::make_unique<ModuleTag>();
  m->key = key;
  m->library = lib;
  // Both symbols must exist and the pack must parse. The library then stays open as long as the
  // module, because the entries point into its data.
  if (!data || !size || !AddPack(m.get(), data, static_cast<std::size_t>(*size))) {
    dlclose(lib);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  Loaded().push_back(m.get());
  return m.release();
}

// The bytes are not copied: the caller keeps them until the module is freed. Loading the same
// address twice gives two separate modules, as no search for the key is made.
HMODULE LoadPackFromMemory(const void* data, std::size_t size) {
  auto m = std::make_unique<ModuleTag>();
  m->key = "<memory:" + std::to_string(reinterpret_cast<std::uintptr_t>(data)) + ">";
  if (!data || !AddPack(m.get(), static_cast<const std::uint8_t*>(data), size)) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> g(Lock());
  Loaded().push_back(m.get());
  return m.release();
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard<std::recursive_mutex> g(Lock());
  auto& v = Loaded();
  // The handle is looked up before it is dereferenced, so null, the program's handle and one
  // already freed end in an error.
  auto it = std::find(v.begin(), v.end(), module);
  if (it == v.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // After two loads the first call only lowers the count to 1; the second one unloads.
  if (--module->refs > 0) return TRUE;
  v.erase(it);
  // Resources::Current then falls back to the program instead of returning a deleted module.
  if (g_current == module) g_current = nullptr;
  if (module->library) dlclose(module->library);
  delete module;
  return TRUE;
}

LANGID GetThreadUILanguage() {
  return t_uiLanguage;
}
// Zero restores the default. The result is the language now in force, not the previous one.
LANGID SetThreadUILanguage(LANGID language) {
  t_uiLanguage = language ? language : 0x0409;
  return t_uiLanguage;
}

// Takes the name before the type, while FindResourceEx and Lookup take the type first; both are
// wide pointers, so the compiler does not catch a swap.
HRSRC FindResource(HMODULE module, const wchar_t* name, const wchar_t* type) {
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> g(Lock());
  return const_cast<HRSRC>(Lookup(ModuleOf(module), type, name, DefaultOrder()));
}

HRSRC FindResourceEx(HMODULE module, const wchar_t* type, const wchar_t* name, LANGID language) {
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> g(Lock());
  // Language 0 asks for the thread's default order, not for neutral resources alone.
  return const_cast<HRSRC>(Lookup(ModuleOf(module), type, name,
                                  language ? ExactOrder(language) : DefaultOrder()));
}

// The bytes are already in memory, so this only returns their address, which LockResource passes
// on. It stays valid as long as the module.
HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return resource->data;
}
const void* LockResource(HGLOBAL data) {
  return data;
}
DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource ? resource->size : 0;
}
LANGID ResourceLanguage(HRSRC resource) {
  return resource ? resource->lang : 0;
}

namespace {
// The string at index within a block; false past the block's end.
bool StringInBlock(const ResourceEntry* e, int index, std::u16string* out) {
  // Strings are stored back to back, each a 16-bit length and its units, so the earlier ones must
  // be walked. With lengths 3 and 0 first, the third string's length is at byte 10. An empty slot
  // counts as present.
  std::size_t at = 0;
  for (int i = 0; i <= index; ++i) {
    if (at + 2 > e->size) return false;
    const std::size_t len = Rd16(e->data + at);
    at += 2;
    if (at + 2 * len > e->size) return false;
    if (i == index) {
      out->resize(len);
      for (std::size_t k = 0; k < len; ++k) (*out)[k] = Rd16(e->data + at + 2 * k);
      return true;
    }
    at += 2 * len;
  }
  return false;
}
}  // namespace

bool LoadStringLang(HINSTANCE instance, UINT id, LANGID language, std::wstring* out) {
  if (id > 0xFFFF) return false;
  std::lock_guard<std::recursive_mutex> g(Lock());
  // Blocks hold sixteen strings and are numbered from 1: id 37 is in block 3 at index 5.
  const wchar_t* block = MAKEINTRESOURCE(id / 16 + 1);
  const std::vector<int> order =
      language == 0xFFFF ? DefaultOrder() : std::vector<int>{static_cast<int>(language)};
  // The first block that holds the string; another pack's block of the same ids may not.
  for (const ResourceEntry* e : LookupAll(ModuleOf(instance), RT_STRING, block, order)) {
    std::u16string text;
    if (StringInBlock(e, static_cast<int>(id % 16), &text) && !text.empty()) {
      if (out) *out = plat::Utf16ToWide(text);
      return true;
    }
  }
  // No block had text for the id. An empty slot in the preferred block still succeeds here with an
  // empty string, whereas LoadString reports it as not found.
  const ResourceEntry* e = Lookup(ModuleOf(instance), RT_STRING, block, order);
  std::u16string s;
  if (!e || !StringInBlock(e, static_cast<int>(id % 16), &s)) return false;
  if (out) *out = plat::Utf16ToWide(s);
  return true;
}

int LoadString(HINSTANCE instance, UINT id, wchar_t* buffer, int max) {
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(Lock());
  const ResourceEntry* e = nullptr;
  std::u16string s;
  if (id <= 0xFFFF)
    for (const ResourceEntry* block : LookupAll(ModuleOf(instance), RT_STRING,
                                                MAKEINTRESOURCE(id / 16 + 1), DefaultOrder()))
      if (StringInBlock(block, static_cast<int>(id % 16), &s) && !s.empty()) {
        e = block;
        break;
      }
  if (!e) {
    if (max > 0) buffer[0] = 0;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const std::wstring w = plat::Utf16ToWide(s);
  if (max == 0) {
    // With max 0, buffer is really the address of a pointer, which receives the cached text. The
    // entry is part of the key because several packs can hold the same block.
    auto& cached = e->module->strings[{e, static_cast<int>(id % 16)}];
    cached = w;
    *reinterpret_cast<const wchar_t**>(buffer) = cached.c_str();
    return static_cast<int>(cached.size());
  }
  // Leaves room for the terminator: with max 5, a text of ten characters is cut to 4, and 4 is
  // returned.
  const int n = std::min(static_cast<int>(w.size()), max - 1);
  std::copy(w.begin(), w.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

// Accelerators.

namespace {
// The live tables. Handles are compared with these addresses, so a destroyed one is rejected
// without being read.
std::vector<AccelTable*>& Tables() {
  static std::vector<AccelTable*> v;
  return v;
}
// Does not lock: the caller must hold the lock, and keep it while using the table.
bool ValidTable(HACCEL t) {
  auto& v = Tables();
  return t && std::find(v.begin(), v.end(), t) != v.end();
}
HACCEL Register(AccelTable* t) {
  std::lock_guard<std::recursive_mutex> g(Lock());
  Tables().push_back(t);
  return t;
}
}  // namespace

// The entries are copied, so the caller's array may go away; the table lasts until
// DestroyAcceleratorTable.
HACCEL CreateAcceleratorTable(const ACCEL* entries, int count) {
  if (!entries || count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* t = new AccelTable;
  t->entries.assign(entries, entries + count);
  return Register(t);
}

HACCEL LoadAccelerators(HINSTANCE instance, const wchar_t* name) {
  HRSRC r = FindResource(instance, name, RT_ACCELERATOR);
  if (!r) return nullptr;
  auto t = std::make_unique<AccelTable>();
  // Records are 8 bytes: flags, key, command and two bytes that are not read. Bit 0x80 marks the
  // last record and is masked out of fVirt, so flags 0x91 store 0x11 and end the loop. A shorter
  // tail is ignored.
  for (std::size_t at = 0; at + 8 <= r->size; at += 8) {
    ACCEL a;
    const std::uint16_t flags = Rd16(r->data + at);
    a.fVirt = static_cast<BYTE>(flags & 0x7F);
    a.key = Rd16(r->data + at + 2);
    a.cmd = Rd16(r->data + at + 4);
    t->entries.push_back(a);
    if (flags & 0x80) break;
  }
  if (t->entries.empty()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return Register(t.release());
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  std::lock_guard<std::recursive_mutex> g(Lock());
  auto& v = Tables();
  auto it = std::find(v.begin(), v.end(), table);
  if (it == v.end()) {
    SetLastError(ERROR_INVALID_ACCEL_HANDLE);
    return FALSE;
  }
  v.erase(it);
  delete table;
  return TRUE;
}

int CopyAcceleratorTable(HACCEL table, ACCEL* out, int count) {
  std::lock_guard<std::recursive_mutex> g(Lock());
  if (!ValidTable(table)) {
    SetLastError(ERROR_INVALID_ACCEL_HANDLE);
    return 0;
  }
  const int n = static_cast<int>(table->entries.size());
  // Without an output array the result is the table's full size, whatever count says.
  if (!out) return n;
  const int k = std::min(n, count);
  std::copy(table->entries.begin(), table->entries.begin() + k, out);
  return k;
}

int TranslateAccelerator(Hwnd hwnd, HACCEL table, MSG* msg) {
  if (!msg || !IsWindow(hwnd)) return 0;
  // Works on a copy so that the lock is not held during SendMessage; the handler may even destroy
  // the table.
  std::vector<ACCEL> entries;
  {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!ValidTable(table)) {
      SetLastError(ERROR_INVALID_ACCEL_HANDLE);
      return 0;
    }
    entries = table->entries;
  }
  const UINT m = msg->message;
  const bool keyDown = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
  const bool chr = m == WM_CHAR || m == WM_SYSCHAR;
  if (!keyDown && !chr) return 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool control = GetKeyState(VK_CONTROL) < 0;
  // Bit 29 of lParam also says that Alt was down when the message was made.
  const bool alt = GetKeyState(VK_MENU) < 0 || (msg->lParam & (1 << 29)) != 0;
  for (const ACCEL& a : entries) {
    const bool virt = (a.fVirt & FVIRTKEY) != 0;
    // Virtual-key entries match only key-down messages, the others only character messages.
    if (virt != keyDown) continue;
    if (a.key != static_cast<WORD>(msg->wParam)) continue;
    if (((a.fVirt & FALT) != 0) != alt) continue;
    // Modifiers must match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S. Character
    // entries skip this test, since the character already reflects Shift and Control.
    if (virt && (((a.fVirt & FSHIFT) != 0) != shift || ((a.fVirt & FCONTROL) != 0) != control))
      continue;
    // Commands from 0xF000 up are system commands. For the others, the 1 in the high word tells
    // the window that an accelerator sent it.
    if (a.cmd >= 0xF000)
      SendMessage(hwnd, WM_SYSCOMMAND, a.cmd, 0);
    else
      SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
    // The first match ends the search, whatever the window's handler returned.
    return 1;
  }
  return 0;
}

// The framework's view.

HINSTANCE Resources::Program() {
  return &ProgramModule();
}
HINSTANCE Resources::Current() {
  std::lock_guard<std::recursive_mutex> g(Lock());
  return g_current ? g_current : &ProgramModule();
}
// Null switches back to the program.
void Resources::SetCurrent(HINSTANCE module) {
  std::lock_guard<std::recursive_mutex> g(Lock());
  g_current = module;
}
// A null module means the current one here, whereas in FindResource it means the program.
Resources::Data Resources::Find(const wchar_t* type, const wchar_t* name, HINSTANCE module) {
  HRSRC r = FindResource(module ? module : Current(), name, type);
  if (!r) return {};
  return Data{r->data, r->size};
}
Resources::Data Resources::Find(const wchar_t* type, const wchar_t* name, LANGID language,
                                HINSTANCE module) {
  // Only the exact language counts, with no fallback. The lock spans Current and Lookup, so the
  // module cannot be freed between them.
  std::lock_guard<std::recursive_mutex> g(Lock());
  const ResourceEntry* r =
      name && type ? Lookup(ModuleOf(module ? module : Current()), type, name, {language})
                   : nullptr;
  if (!r) return {};
  return Data{r->data, r->size};
}
std::wstring Resources::String(UINT id, HINSTANCE module) {
  std::wstring s;
  // A failed load leaves s empty, so callers cannot tell a missing string from an empty one.
  LoadStringLang(module ? module : Current(), id, 0xFFFF, &s);
  return s;
}

}  // namespace plat::ui
