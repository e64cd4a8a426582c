// Small helpers of the imaging classes: the image-primitives start-up, the palette-trim text,
// the palette base, the shell-folder binding and the mammography-mode text.
#pragma once

#include <string>

#include "platform/base/status.h"
#include "viewer/foundation/sync.h"

// True when the environment variable exists and its value, read as a decimal number, is
// above 0; false for an empty or missing name.
bool GetEnvironmentFlag(const wchar_t* name);

// Starts the image-primitives library once per process and answers its start result (0) on
// every call. Unless ZOR_IPP_DISABLE_NESTED_PARALLISM holds a positive number the library then
// runs single-threaded inside each call.
int InitImagePrimitives();
// Threads the image primitives use inside one call.
int ImagePrimitivesThreadCount();

// Four values carried in a palette's text after "<SPaletteTrim_parameters>:", back-quote
// separated; each 0.05 by default.
struct SPaletteTrim {
  static constexpr const wchar_t* kMarker = L"<SPaletteTrim_parameters>:";

  double values[4] = {0.05, 0.05, 0.05, 0.05};

  // Resets the values, then reads them after the marker; true only when the marker was found
  // and all four were read (those read before a failure keep their new values).
  bool FromString(const std::wstring& text);
  // The marker and the four values with six decimals.
  std::wstring ToString() const;
};

// The base of the palette records of the study data model.
class CBasicPalette {
 public:
  virtual ~CBasicPalette() = default;
  bool Equals(const CBasicPalette& other) const {
    return m_first == other.m_first && m_second == other.m_second && m_kind == other.m_kind;
  }
  // The window's lower and upper bound.
  double GetLowerBound() const { return m_first; }
  double GetUpperBound() const { return m_second; }
  void SetLowerBound(double value) { m_first = value; }
  void SetUpperBound(double value) { m_second = value; }

 protected:
  double m_first = 0;
  double m_second = 0;
  int m_kind = 0;
};

// The binding of the shell's special-folder lookup, one per process. Here the folders come
// from the per-user folders of platform/base: the local application data (0x1C) is the data
// folder and the 32-bit programs folder (0x2A) the folder that holds the program's own.
class CShell32Dll {
 public:
  static constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
  static constexpr int CSIDL_PROGRAM_FILESX86 = 0x002A;
  static constexpr int MAX_PATH = 260;

  static CShell32Dll* GetInstance();
  virtual ~CShell32Dll() = default;

  // Writes the folder (at most MAX_PATH characters with the terminating zero) and answers
  // nonzero; 0 for another folder id, a null buffer or, with create, a folder that cannot be
  // made.
  int SHGetSpecialFolderPathW(void* window, wchar_t* path, int folder, int create);
  bool IsBound() const { return m_bound; }

 private:
  CShell32Dll();
  bool m_bound = false;
};

// The mammography-mode text of the process, set at start-up from the key "MammoMode" of the
// section "NATIVE_MAMMO" of the viewer's ini file.
class MammoModeSetting {
 public:
  static MammoModeSetting& Instance();
  void Set(const std::wstring& text);
  std::wstring Get() const;

 private:
  MammoModeSetting() = default;
  mutable CSync m_lock;
  std::wstring m_text;
};
