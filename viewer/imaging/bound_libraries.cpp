/*
 * Offers Windows-style system calls through tables of function pointers, so that a call without a
 * bound function gives a fixed fallback answer instead of failing. The shared instances bind the
 * portable functions defined at the top. Process and thread listing copies the system's state into
 * a heap snapshot, which travels as an opaque handle through the First and Next calls until it is
 * closed. CountProcessesByName shows the full sequence: create, walk, close.
 */
#include "viewer/imaging/bound_libraries.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "platform/base/procinfo.h"
#include "platform/base/text.h"
#include "platform/ui/resources.h"

namespace ui = plat::ui;

namespace {

// The long form of a path on this platform is the path as given.
std::uint32_t LongPathAsGiven(const wchar_t* path, wchar_t* buffer, std::uint32_t size) {
  if (!path) return 0;
  const std::size_t length = std::wcslen(path);
  // Too small a buffer gets the needed size with the terminator, a sufficient one the length
  // without it. A path of 5 characters answers 6 for size 5 and 5 for size 6, which is how
  // GetLongPathName tells the cases apart.
  if (length + 1 > size) return static_cast<std::uint32_t>(length + 1);
  std::copy(path, path + length + 1, buffer);
  return static_cast<std::uint32_t>(length);
}

ui::win::HBITMAP LoadBitmapFromFile(const wchar_t* path) { return ui::LoadPictureFile(path); }

// A toolhelp snapshot: the processes (flag 2) and the threads of every process (flag 4) when it
// was taken, each walked by its First and Next calls.
constexpr std::uint32_t kSnapThread = 0x4, kSnapProcess = 0x2;

struct SSnapshot {
  std::vector<SProcessEntry32W> processes;
  std::vector<SThreadEntry32> threads;
  std::size_t nextProcess = 0, nextThread = 0;
};

CKernel32Dll::Handle TakeSnapshot(std::uint32_t flags, std::uint32_t) {
  if (!(flags & (kSnapProcess | kSnapThread))) return CKernel32Dll::kInvalidHandle;
  // Ownership passes to the caller with the handle; only CloseSnapshot frees it.
  auto* snapshot = new SSnapshot;
  for (const plat::ProcessRecord& p : plat::ListProcesses()) {
    if (flags & kSnapProcess) {
      SProcessEntry32W e;
      e.size = sizeof e;
      e.processId = p.pid;
      e.threadCount = p.threadCount;
      e.parentProcessId = p.parentPid;
      e.exeFile = p.exeName;
      snapshot->processes.push_back(std::move(e));
    }
    if (flags & kSnapThread)
      for (std::uint32_t id : plat::ListThreads(p.pid))
        snapshot->threads.push_back(SThreadEntry32{sizeof(SThreadEntry32), id, p.pid, 8});
  }
  return snapshot;
}

// The two member pointers choose the list and its cursor, so process and thread walks over one
// snapshot advance independently. With two items, First and Next answer 1 and the following Next
// answers 0, leaving the entry untouched. The handle must come from TakeSnapshot, because it is
// cast without a check.
template <class T>
int Walk(CKernel32Dll::Handle handle, void* entry, bool first,
         std::vector<T> SSnapshot::*list, std::size_t SSnapshot::*next) {
  if (!handle || handle == CKernel32Dll::kInvalidHandle || !entry) return 0;
  auto* snapshot = static_cast<SSnapshot*>(handle);
  if (first) snapshot->*next = 0;
  const std::vector<T>& items = snapshot->*list;
  if (snapshot->*next >= items.size()) return 0;
  *static_cast<T*>(entry) = items[(snapshot->*next)++];
  return 1;
}

int FirstProcess(CKernel32Dll::Handle h, SProcessEntry32W* e) {
  return Walk(h, e, true, &SSnapshot::processes, &SSnapshot::nextProcess);
}
int NextProcess(CKernel32Dll::Handle h, SProcessEntry32W* e) {
  return Walk(h, e, false, &SSnapshot::processes, &SSnapshot::nextProcess);
}
// The entry arrives untyped and must point to an SThreadEntry32, since Walk writes a whole one
// through it.
int FirstThread(CKernel32Dll::Handle h, void* e) {
  return Walk(h, e, true, &SSnapshot::threads, &SSnapshot::nextThread);
}
int NextThread(CKernel32Dll::Handle h, void* e) {
  return Walk(h, e, false, &SSnapshot::threads, &SSnapshot::nextThread);
}
// Null and the invalid handle are refused with 0. Other handles are deleted as snapshots, so a
// handle must not be used or closed again afterwards.
int CloseSnapshot(CKernel32Dll::Handle h) {
  if (!h || h == CKernel32Dll::kInvalidHandle) return 0;
  delete static_cast<SSnapshot*>(h);
  return 1;
}

}  // namespace

// The instance is allocated once and never deleted, so the pointer stays usable until the process
// ends.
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

// The table is filled inside the static's initialiser, which C++ runs once even when several
// threads make the first call.
CKernel32Dll& CKernel32Dll::Instance() {
  static CKernel32Dll instance([] {
    SEntries entries;
    entries.getLongPathName = &LongPathAsGiven;
    entries.createToolhelp32Snapshot = &TakeSnapshot;
    entries.process32First = &FirstProcess;
    entries.process32Next = &NextProcess;
    entries.thread32First = &FirstThread;
    entries.thread32Next = &NextThread;
    entries.closeHandle = &CloseSnapshot;
    return entries;
  }());
  return instance;
}

std::wstring CKernel32Dll::GetLongPathName(const std::wstring& path) const {
  if (!m_entries.getLongPathName) return path;
  std::vector<wchar_t> buffer(260);
  std::uint32_t length =
      m_entries.getLongPathName(path.c_str(), buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  // A result above the buffer size is the size needed: a path of 300 characters answers 301, the
  // buffer grows to 301 and the second call answers 300.
  if (length > buffer.size()) {
    buffer.resize(length);
    length = m_entries.getLongPathName(path.c_str(), buffer.data(),
                                       static_cast<std::uint32_t>(buffer.size()));
  }
  // Zero means failure, and a length that leaves no room for the terminator means the second try
  // did not fit either; both give the path back unchanged.
  if (length == 0 || length >= buffer.size()) return path;
  return std::wstring(buffer.data(), length);
}

CKernel32Dll::Handle CKernel32Dll::CreateToolhelp32Snapshot(std::uint32_t flags,
                                                           std::uint32_t processId) const {
  // The fallback is kInvalidHandle, not null, so callers need one test for an unbound function and
  // a refused snapshot.
  return m_entries.createToolhelp32Snapshot ? m_entries.createToolhelp32Snapshot(flags, processId)
                                            : kInvalidHandle;
}

int CKernel32Dll::Process32FirstW(Handle snapshot, SProcessEntry32W* entry) const {
  return m_entries.process32First ? m_entries.process32First(snapshot, entry) : 0;
}

int CKernel32Dll::Process32NextW(Handle snapshot, SProcessEntry32W* entry) const {
  return m_entries.process32Next ? m_entries.process32Next(snapshot, entry) : 0;
}

int CKernel32Dll::Thread32First(Handle snapshot, SThreadEntry32* entry) const {
  return m_entries.thread32First ? m_entries.thread32First(snapshot, entry) : 0;
}

int CKernel32Dll::Thread32Next(Handle snapshot, SThreadEntry32* entry) const {
  return m_entries.thread32Next ? m_entries.thread32Next(snapshot, entry) : 0;
}

// Instance() binds no function for this, and the unbound answer is nullptr rather than
// kInvalidHandle.
CKernel32Dll::Handle CKernel32Dll::OpenThread(std::uint32_t access, int inherit,
                                              std::uint32_t threadId) const {
  return m_entries.openThread ? m_entries.openThread(access, inherit, threadId) : nullptr;
}

// In the shared instance this ends in CloseSnapshot, so pass it only handles from
// CreateToolhelp32Snapshot.
int CKernel32Dll::CloseHandle(Handle handle) const {
  return m_entries.closeHandle ? m_entries.closeHandle(handle) : 0;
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

// Taking the function table as a parameter lets a caller supply its own process list. Names are
// compared without regard to case, so VIEWER.EXE matches viewer.exe. A result of 0 can mean no
// match or no snapshot.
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
  // Reached however the walk ends, since the loop has no early return; without it the snapshot
  // would leak.
  kernel.CloseHandle(snapshot);
  return count;
}
