#include "viewer/imaging/bound_libraries.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "platform/base/text.h"
#include "platform/ui/resources.h"

namespace ui = plat::ui;

namespace {

// The long form of a path on this platform is the path as given.
std::uint32_t LongPathAsGiven(const wchar_t* path, wchar_t* buffer, std::uint32_t size) {
  if (!path) return 0;
  const std::size_t length = std::wcslen(path);
  if (length + 1 > size) return static_cast<std::uint32_t>(length + 1);
  std::copy(path, path + length + 1, buffer);
  return static_cast<std::uint32_t>(length);
}

ui::win::HBITMAP LoadBitmapFromFile(const wchar_t* path) { return ui::LoadPictureFile(path); }

}  // namespace

CUser32Dll* CUser32Dll::Instance() {
  // The window layer has no foreground rights to hand out nor GUI object counts: both stay
  // unbound.
  static CUser32Dll* instance = new CUser32Dll(SEntries{});
  return instance;
}

int CUser32Dll::AllowSetForegroundWindow(std::uint32_t processId) const {
  return m_entries.allowSetForegroundWindow ? m_entries.allowSetForegroundWindow(processId) : 0;
}

std::uint32_t CUser32Dll::GetGuiResources(void* process, std::uint32_t flags) const {
  return m_entries.getGuiResources ? m_entries.getGuiResources(process, flags) : 0;
}

CKernel32Dll& CKernel32Dll::Instance() {
  static CKernel32Dll instance([] {
    SEntries entries;
    entries.getLongPathName = &LongPathAsGiven;
    return entries;
  }());
  return instance;
}

std::wstring CKernel32Dll::GetLongPathName(const std::wstring& path) const {
  if (!m_entries.getLongPathName) return path;
  std::vector<wchar_t> buffer(260);
  std::uint32_t length =
      m_entries.getLongPathName(path.c_str(), buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  if (length > buffer.size()) {
    buffer.resize(length);
    length = m_entries.getLongPathName(path.c_str(), buffer.data(),
                                       static_cast<std::uint32_t>(buffer.size()));
  }
  if (length == 0 || length >= buffer.size()) return path;
  return std::wstring(buffer.data(), length);
}

CKernel32Dll::Handle CKernel32Dll::CreateToolhelp32Snapshot(std::uint32_t flags,
                                                           std::uint32_t processId) const {
  return m_entries.createToolhelp32Snapshot ? m_entries.createToolhelp32Snapshot(flags, processId)
                                            : kInvalidHandle;
}

int CKernel32Dll::Process32FirstW(Handle snapshot, SProcessEntry32W* entry) const {
  return m_entries.process32First ? m_entries.process32First(snapshot, entry) : 0;
}

int CKernel32Dll::Process32NextW(Handle snapshot, SProcessEntry32W* entry) const {
  return m_entries.process32Next ? m_entries.process32Next(snapshot, entry) : 0;
}

CGdiPlusDll& CGdiPlusDll::Instance() {
  static CGdiPlusDll instance([] {
    SEntries entries;
    entries.loadBitmapFile = &LoadBitmapFromFile;
    return entries;
  }());
  return instance;
}

ui::win::HBITMAP CGdiPlusDll::LoadBitmapFile(const std::wstring& path) const {
  return m_entries.loadBitmapFile ? m_entries.loadBitmapFile(path.c_str()) : nullptr;
}

int CountProcessesByName(const std::wstring& executable) {
  return CountProcessesByName(CKernel32Dll::Instance(), executable);
}

int CountProcessesByName(const CKernel32Dll& kernel, const std::wstring& executable) {
  constexpr std::uint32_t kSnapProcess = 0x00000002;
  CKernel32Dll::Handle snapshot = kernel.CreateToolhelp32Snapshot(kSnapProcess, 0);
  if (snapshot == CKernel32Dll::kInvalidHandle) return 0;
  int count = 0;
  SProcessEntry32W entry;
  for (int more = kernel.Process32FirstW(snapshot, &entry); more;
       more = kernel.Process32NextW(snapshot, &entry)) {
    if (plat::EqualNoCase(entry.exeFile, executable)) ++count;
  }
  return count;
}
