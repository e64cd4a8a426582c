// System libraries bound at run time by name: each wrapper keeps one entry per function it
// looked up (null when the function is missing) and answers a call through a missing entry
// with the function's failure value. The entries are bound to this platform's layers: user32's
// to the window layer, kernel32's long path to the path as given and its process and thread
// snapshots to the process list of /proc, GDI+'s bitmap-file decode to the window layer's
// picture-file reader. OpenThread stays unbound (the layer has no handles to other threads).
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/types.h"

struct SProcessEntry32W {
  std::uint32_t size = 0;
  std::uint32_t processId = 0;
  std::uint32_t threadCount = 0;
  std::uint32_t parentProcessId = 0;
  std::wstring exeFile;
};

struct SThreadEntry32 {
  std::uint32_t size = 0;
  std::uint32_t threadId = 0;
  std::uint32_t ownerProcessId = 0;
  std::int32_t basePriority = 0;
};

class CUser32Dll {
 public:
  // "AllowSetForegroundWindow", "GetGuiResources".
  struct SEntries {
    int (*allowSetForegroundWindow)(std::uint32_t processId) = nullptr;
    std::uint32_t (*getGuiResources)(void* process, std::uint32_t flags) = nullptr;
  };
  explicit CUser32Dll(const SEntries& entries) : m_entries(entries) {}
  // The process-wide instance, made on the first request.
  static CUser32Dll* Instance();
  // 0 when the function is missing.
  int AllowSetForegroundWindow(std::uint32_t processId) const;
  std::uint32_t GetGuiResources(void* process, std::uint32_t flags) const;

 private:
  SEntries m_entries;
};

class CKernel32Dll {
 public:
  using Handle = void*;
  static inline Handle const kInvalidHandle = reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1));
  // "GetLongPathNameW", "Process32FirstW", "Process32NextW", "Thread32First", "Thread32Next",
  // "OpenThread", "CreateToolhelp32Snapshot".
  struct SEntries {
    std::uint32_t (*getLongPathName)(const wchar_t* path, wchar_t* buffer, std::uint32_t size) = nullptr;
    int (*process32First)(Handle snapshot, SProcessEntry32W* entry) = nullptr;
    int (*process32Next)(Handle snapshot, SProcessEntry32W* entry) = nullptr;
    int (*thread32First)(Handle snapshot, void* entry) = nullptr;
    int (*thread32Next)(Handle snapshot, void* entry) = nullptr;
    Handle (*openThread)(std::uint32_t access, int inherit, std::uint32_t threadId) = nullptr;
    Handle (*createToolhelp32Snapshot)(std::uint32_t flags, std::uint32_t processId) = nullptr;
    int (*closeHandle)(Handle handle) = nullptr;
  };
  explicit CKernel32Dll(const SEntries& entries) : m_entries(entries) {}
  // The process-wide instance.
  static CKernel32Dll& Instance();
  // The long form of the path, read into 260 characters and again into a larger buffer when
  // the function asks for more; the path unchanged when the function is missing or fails.
  std::wstring GetLongPathName(const std::wstring& path) const;
  // kInvalidHandle when missing.
  Handle CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t processId) const;
  // 0 when missing.
  int Process32FirstW(Handle snapshot, SProcessEntry32W* entry) const;
  int Process32NextW(Handle snapshot, SProcessEntry32W* entry) const;
  int Thread32First(Handle snapshot, SThreadEntry32* entry) const;
  int Thread32Next(Handle snapshot, SThreadEntry32* entry) const;
  // Null when missing.
  Handle OpenThread(std::uint32_t access, int inherit, std::uint32_t threadId) const;
  // A snapshot's end; 0 when missing.
  int CloseHandle(Handle handle) const;

 private:
  SEntries m_entries;
};

class CGdiPlusDll {
 public:
  // The decode of a picture file into a device-independent bitmap on black.
  struct SEntries {
    plat::ui::win::HBITMAP (*loadBitmapFile)(const wchar_t* path) = nullptr;
  };
  explicit CGdiPlusDll(const SEntries& entries) : m_entries(entries) {}
  static CGdiPlusDll& Instance();
  // Null when the decoder is missing or the file cannot be decoded.
  plat::ui::win::HBITMAP LoadBitmapFile(const std::wstring& path) const;

 private:
  SEntries m_entries;
};

// The processes of a snapshot whose executable name equals the name, without regard to case;
// 0 when no snapshot can be taken.
int CountProcessesByName(const std::wstring& executable);
// The same over a given kernel wrapper.
int CountProcessesByName(const CKernel32Dll& kernel, const std::wstring& executable);
