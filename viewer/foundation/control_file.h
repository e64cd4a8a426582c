// Control files: sectioned text of key/value lines, read from a file, an in-memory stream or a
// string, and written back.
//
// Grammar (after decoding, line by line; a CR before the LF is dropped): every line is
// stripped of white space and empty lines are skipped; ";" starts a comment (skipped, or split
// like an entry when comments are kept); "[name]" starts a section (the name between "[" and
// the first "]", unchanged; text after "]" ignored); every other line is an entry split at its
// first "=". Entries before the first header belong to "*** No name section ---". Section
// names and keys compare case-insensitively; a repeated header continues its section and a
// repeated key replaces the earlier value.
//
// Saved form: "; Zor configuration file", "\n;", then per section "\n\n[name]" and per entry
// "\n" key "=" value, and a final "\n"; the no-name section only when it has entries. Files
// saved by path get CR LF line ends. Text is UTF-8 or UTF-16LE (no byte-order mark).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "viewer/foundation/control_section.h"
#include "viewer/foundation/sync.h"

inline constexpr const wchar_t* kNoNameSection = L"*** No name section ---";

// A file as the loader reads and writes it.
class CControlFileIO {
 public:
  virtual ~CControlFileIO() = default;
  // The whole content from the start.
  virtual bool ReadAll(std::string& bytes) = 0;
  virtual bool Write(const void* data, std::size_t size) = 0;
  virtual std::wstring GetFilePath() const = 0;
};

// A file in memory.
class CControlMemFile : public CControlFileIO {
 public:
  CControlMemFile() = default;
  explicit CControlMemFile(std::string bytes) : m_bytes(std::move(bytes)) {}
  bool ReadAll(std::string& bytes) override;
  bool Write(const void* data, std::size_t size) override;
  std::wstring GetFilePath() const override { return L""; }
  const std::string& Bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// A file on disk, opened for reading ("rb") or writing ("wb").
class CControlDiskFile : public CControlFileIO {
 public:
  CControlDiskFile() = default;
  ~CControlDiskFile() override;
  // The Win32 error of a failed open, ERROR_SUCCESS otherwise.
  DWORD Open(const std::wstring& path, const wchar_t* mode);
  void Close();
  bool ReadAll(std::string& bytes) override;
  bool Write(const void* data, std::size_t size) override;
  std::wstring GetFilePath() const override { return m_path; }

 private:
  std::FILE* m_file = nullptr;
  std::wstring m_path;
};

// A storing archive: the text written collects in memory as UTF-16 and goes to the target file
// when the archive is closed (or destroyed), unchanged or converted to UTF-8.
class CUTFArchive {
 public:
  CUTFArchive(CControlFileIO* target, bool utf8) : m_target(target), m_utf8(utf8) {}
  ~CUTFArchive() { Close(); }
  CUTFArchive(const CUTFArchive&) = delete;
  CUTFArchive& operator=(const CUTFArchive&) = delete;

  bool WriteString(const std::wstring& text);
  // Writes the collected text once; false when the target refused it.
  bool Close();

 private:
  CControlFileIO* m_target;
  bool m_utf8;
  bool m_closed = false;
  bool m_ok = true;
  std::u16string m_text;
};

class CBasicConfigFileLoader;

// Every operation of a control file.
class CControlFileModel {
 public:
  virtual ~CControlFileModel() = default;

  virtual void Reset() = 0;
  virtual bool LoadControlFile(CControlFileIO* file, bool keepComments, bool utf8) = 0;
  virtual bool LoadControlFile(const std::wstring& path, bool keepComments, bool utf8) = 0;
  virtual bool Save(CControlFileIO* file, bool utf8) = 0;
  virtual bool Save(const std::wstring& path, bool utf8) = 0;
  virtual bool LoadControlStream(const std::wstring& text, bool keepComments) = 0;
  virtual std::wstring SaveToText() = 0;
  virtual std::wstring GetLastErrorText() = 0;
  virtual std::wstring GetName() = 0;
  virtual void SetName(const std::wstring& name) = 0;
  virtual int GetSectionCount() = 0;
  virtual CBasicControlSection* FindSection(const std::wstring& name) = 0;
  virtual CBasicControlSection* GetSection(int index) = 0;
  virtual const CBasicControlSection* FindSection(const std::wstring& name) const = 0;
  virtual const CBasicControlSection* GetSection(int index) const = 0;
  virtual CBasicControlSection* AddSection(const std::wstring& name) = 0;
  // Takes the section; null (and the section freed) when it is not taken.
  virtual CBasicControlSection* AddSection(std::unique_ptr<CControlSectionModel> section) = 0;
  virtual CBasicControlSection* QuickAddSection(const std::wstring& name) = 0;
  virtual void RemoveSection(const std::wstring& name) = 0;
  virtual std::vector<int> IndexOfSections(const std::wstring& prefix) = 0;
  virtual std::vector<CBasicControlSection*> FindSections(const std::wstring& prefix) = 0;
  virtual std::vector<const CBasicControlSection*> FindSections(
      const std::wstring& prefix) const = 0;
  // (index here, index there) per matching pair.
  virtual std::vector<std::pair<int, int>> MatchSections(CControlFileModel& other,
                                                         const std::wstring& prefix,
                                                         const std::wstring& key) = 0;
  virtual std::unique_ptr<CControlFileModel> Copy() = 0;
  virtual void* GetUserData() = 0;
  virtual void* GetExtension() { return nullptr; }
  virtual std::unique_ptr<CControlSectionModel> CreateControlSection() = 0;
  virtual CBasicControlSection* InternalAddSection(
      std::unique_ptr<CControlSectionModel> section) = 0;
  virtual void InternalRemoveSection(const std::wstring& name) = 0;
};

class CBasicConfigFileLoader : public CControlFileModel {
 public:
  CBasicConfigFileLoader() = default;
  ~CBasicConfigFileLoader() override;

  void Reset() override;
  // Adds the file's sections to those present; false for no file, an empty file, a failed
  // conversion, or a text without entries.
  bool LoadControlFile(CControlFileIO* file, bool keepComments, bool utf8) override;
  // Resets, then loads the file; an unopenable file sets the last error text.
  bool LoadControlFile(const std::wstring& path, bool keepComments, bool utf8) override;
  bool Save(CControlFileIO* file, bool utf8) override;
  bool Save(const std::wstring& path, bool utf8) override;
  // Adds the text's sections to those present; false for an empty text.
  bool LoadControlStream(const std::wstring& text, bool keepComments) override;
  std::wstring SaveToText() override;
  std::wstring GetLastErrorText() override;
  std::wstring GetName() override;
  void SetName(const std::wstring& name) override;
  int GetSectionCount() override;
  CBasicControlSection* FindSection(const std::wstring& name) override;
  CBasicControlSection* GetSection(int index) override;
  const CBasicControlSection* FindSection(const std::wstring& name) const override;
  const CBasicControlSection* GetSection(int index) const override;
  CBasicControlSection* AddSection(const std::wstring& name) override;
  CBasicControlSection* AddSection(std::unique_ptr<CControlSectionModel> section) override;
  CBasicControlSection* QuickAddSection(const std::wstring& name) override;
  void RemoveSection(const std::wstring& name) override;
  std::vector<int> IndexOfSections(const std::wstring& prefix) override;
  std::vector<CBasicControlSection*> FindSections(const std::wstring& prefix) override;
  std::vector<const CBasicControlSection*> FindSections(const std::wstring& prefix) const override;
  std::vector<std::pair<int, int>> MatchSections(CControlFileModel& other,
                                                 const std::wstring& prefix,
                                                 const std::wstring& key) override;
  std::unique_ptr<CControlFileModel> Copy() override;
  void* GetUserData() override { return m_userData; }
  std::unique_ptr<CControlSectionModel> CreateControlSection() override;
  CBasicControlSection* InternalAddSection(std::unique_ptr<CControlSectionModel> section) override;
  void InternalRemoveSection(const std::wstring& name) override;

 protected:
  // The loader's mutex is held by the callers of these.
  bool LoadText(const std::wstring& text, bool keepComments);
  bool SaveUnlocked(CControlFileIO* file, bool utf8);
  CBasicControlSection* QuickAddSectionUnlocked(const std::wstring& name);

  std::wstring m_name;
  std::wstring m_lastError;
  void* m_userData = nullptr;
  mutable CSync m_mutex;
  std::vector<std::unique_ptr<CBasicControlSection>> m_sections;
  std::map<std::wstring, CBasicControlSection*, ControlKeyLess> m_index;
};

// An ini file of the viewer: a path, a default section and convenience getters and setters.
// Callers load it with LoadControlFile(path, false, true).
class CIniFile : public CBasicConfigFileLoader {
 public:
  explicit CIniFile(const std::wstring& path) : m_path(path) {}

  // Saves to the path as UTF-8.
  virtual bool Save();
  using CBasicConfigFileLoader::Save;

  const std::wstring& GetPath() const { return m_path; }
  // True when such a section exists.
  bool SetDefaultSection(const std::wstring& name);
  // A null section is the default section. found (when given) is true when the key was there
  // or is missing but not required.
  bool GetBool(const wchar_t* section, const wchar_t* key, bool def, bool required = false,
               bool* found = nullptr);
  int GetInt(const wchar_t* section, const wchar_t* key, int def, bool required = false,
             bool* found = nullptr);
  // False (result untouched) only for a missing required key.
  bool GetString(const wchar_t* key, std::wstring& result, const wchar_t* def,
                 bool required = false, const wchar_t* section = nullptr);
  bool SetString(const wchar_t* key, const wchar_t* value, const wchar_t* section = nullptr);
  bool SetInt(const wchar_t* key, int value, const wchar_t* section = nullptr);
  bool SetDouble(const wchar_t* key, double value, const wchar_t* section = nullptr);
  bool SetBool(const wchar_t* key, bool value, const wchar_t* section = nullptr);

 private:
  CBasicControlSection* Section(const wchar_t* section);
  CBasicControlSection* SectionForWrite(const wchar_t* section);

  std::wstring m_path;
  std::wstring m_defaultSection;
};

// New buffers from conversions. Sizes are in bytes (sizeof(wchar_t) per wide character).
// Utf8ToWide: null for empty input; ill-formed bytes become U+FFFD.
std::unique_ptr<wchar_t[]> Utf8ToWide(const char* utf8, std::size_t byteCount,
                                      std::size_t* sizeOut);
// Null for an empty input or a failed conversion.
std::unique_ptr<char[]> WideToUtf8(const wchar_t* wide, std::size_t length,
                                   std::size_t* byteCountOut);
// From the system's ANSI code page (Windows-1252).
std::unique_ptr<wchar_t[]> AnsiToWide(const char* bytes, std::size_t byteCount,
                                      std::size_t* sizeOut);
