/*
 * Gives the imaging code a few process-wide services: start-up of the image primitives, the
 * palette-trim text, a folder lookup and a mode text. The start-up stores a thread count that
 * ImagePrimitivesThreadCount reads, and that reader also works before the start-up has run. The
 * folder binding and the mode text are single objects made on first use; only the text takes a
 * lock, because it can be replaced while others read it.
 */
#include "viewer/foundation/imaging_helpers.h"

#include <atomic>
#include <cwchar>
#include <mutex>

#include "platform/base/debug.h"
#include "platform/base/env.h"
#include "platform/base/files.h"
#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/sysinfo.h"

bool GetEnvironmentFlag(const wchar_t* name) {
  if (!name || !*name) return false;
  std::wstring value;
  if (!plat::GetEnv(name, value)) return false;
  return std::wcstol(value.c_str(), nullptr, 10) > 0;
}

// ---- image primitives

namespace {

// The primitives library's state: no library of its own here; the imaging code reads the
// thread count it is to use inside one call.
std::atomic<int> g_primitivesThreads{0};

int StartPrimitivesLibrary() {
  g_primitivesThreads.store(static_cast<int>(plat::ProcessorCount()));
  return 0;
}

}  // namespace

int InitImagePrimitives() {
  static std::once_flag once;
  static int result = 0;
  // Callers that arrive during the first run wait for it, so result is final when they read it.
  std::call_once(once, [] {
    result = StartPrimitivesLibrary();
    if (GetEnvironmentFlag(L"ZOR_IPP_DISABLE_NESTED_PARALLISM")) {
      plat::DebugOutput(L"IPP nested Parallism is Enabled.");
    } else {
      // Must follow StartPrimitivesLibrary, which stores the processor count and would overwrite
      // the 1.
      g_primitivesThreads.store(1);
      plat::DebugOutput(L"IPP nested Parallism is Disabled.");
    }
  });
  return result;
}

int ImagePrimitivesThreadCount() {
  const int n = g_primitivesThreads.load();
  return n > 0 ? n : static_cast<int>(plat::ProcessorCount());
}

// ---- SPaletteTrim

bool SPaletteTrim::FromString(const std::wstring& text) {
  for (double& v : values) v = 0.05;
  const std::size_t at = text.find(kMarker);
  if (at == std::wstring::npos) return false;
  const std::wstring rest = text.substr(at + std::wcslen(kMarker));
  // "0.1`0.2`x" after the marker sets two values, leaves the other two at 0.05 and answers false,
  // because swscanf counts 2.
  return std::swscanf(rest.c_str(), L"%lf`%lf`%lf`%lf", &values[0], &values[1], &values[2],
                      &values[3]) == 4;
}

std::wstring SPaletteTrim::ToString() const {
  return plat::Format(L"%s%f`%f`%f`%f", kMarker, values[0], values[1], values[2], values[3]);
}

// ---- CShell32Dll

CShell32Dll::CShell32Dll() : m_bound(true) {}

CShell32Dll* CShell32Dll::GetInstance() {
  static CShell32Dll instance;  // one per process, also under concurrent first use
  return &instance;
}

int CShell32Dll::SHGetSpecialFolderPathW(void* /*window*/, wchar_t* path, int folder, int create) {
  if (!m_bound || !path) return 0;
  std::filesystem::path dir;
  if (folder == CSIDL_LOCAL_APPDATA)
    dir = plat::DataDir();
  else if (folder == CSIDL_PROGRAM_FILESX86)
    dir = plat::ProgramDir().parent_path();
  else
    return 0;
  const std::wstring text = plat::FromNativePath(dir.string());
  // 259 characters and the zero just fill MAX_PATH. The length is tested before the folder is
  // made, so a path refused here creates nothing.
  if (text.empty() || text.size() >= static_cast<std::size_t>(MAX_PATH)) return 0;
  if (create && plat::CreateDirectories(text) != ERROR_SUCCESS) return 0;
  std::wmemcpy(path, text.c_str(), text.size() + 1);
  return 1;
}

// ---- MammoModeSetting

MammoModeSetting& MammoModeSetting::Instance() {
  static MammoModeSetting instance;  // created once, on first use
  return instance;
}

void MammoModeSetting::Set(const std::wstring& text) {
  CLock lock(&m_lock);
  if (!lock.IsTimeOut()) m_text = text;
}

std::wstring MammoModeSetting::Get() const {
  CLock lock(&m_lock);
  // The copy is made while the lock is held. An empty result means either that no text was set or
  // that the lock timed out.
  return lock.IsTimeOut() ? std::wstring() : m_text;
}
