// The engine's control files: sectioned text files of name=value lines, read whole into a
// model of sections and settings, queried and changed through typed zavazuors, and written
// back whole.
//
// File syntax: UTF-8 text up to its first NUL byte, split into lines at CR and LF (empty lines
// vanish). A line holding a ';' anywhere is a comment. Lines are trimmed (leading blanks, tabs
// and line feeds, trailing blanks and tabs). "[name]" (first ']' after first '[') starts or
// continues a section; any other line is a setting split at '=' with empty pieces dropped:
// exactly two pieces give name and value (each without surrounding spaces), anything else a
// setting with empty name and value. Settings before the first header belong to the section
// "*** No name section ---". Names of sections and settings compare without regard to case;
// the first spelling stays, a repeated setting replaces the value in its first place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tsl {

// The section that takes the settings before the first header.
inline constexpr const wchar_t* kNoNameSection = L"*** No name section ---";
// The first line of a saved control file.
inline constexpr const wchar_t* kControlFileHeader = L"; Tessal configuration file";

struct ControlNode {
  ControlNode() = default;
  ControlNode(std::wstring n, std::wstring v) : name(std::move(n)), value(std::move(v)) {}
  virtual ~ControlNode() = default;
  ControlNode(const ControlNode&) = default;
  ControlNode& operator=(const ControlNode&) = default;

  std::wstring name;
  std::wstring value;
};

struct ControlRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct ControlPoint {
  std::int32_t x = 0, y = 0;
};
struct ControlSize {
  std::int32_t cx = 0, cy = 0;
};
using ControlPair = std::pair<std::int32_t, std::int32_t>;
// Red in the low byte, then green and blue; the top byte is 0.
using ControlColor = std::uint32_t;

// A date and time: days since 1899-12-30 with the time of day as the fraction.
struct ControlDate {
  enum EStatus { valid = 0, invalid = 1 };
  double value = 0.0;  // 0 when invalid
  EStatus status = invalid;
  bool hasTime = false;  // the text held a time of day (a fractional day or a ':')
};

// The abstract section; CBasicControlSection documents the operations.
class CControlSectionModel {
 public:
  virtual ~CControlSectionModel() = default;
  virtual void Clear() = 0;
  virtual const std::wstring& GetName() const = 0;
  virtual std::size_t GetCount() const = 0;
  virtual std::wstring GetKeyName(std::size_t index) const = 0;
  virtual std::wstring GetString(const std::wstring& key) const = 0;
  virtual std::wstring GetValue(std::size_t index) const = 0;
  virtual ControlNode* FindNode(const std::wstring& key) = 0;
  virtual ControlNode* GetNode(std::size_t index) = 0;
  virtual const ControlNode* FindNode(const std::wstring& key) const = 0;
  virtual const ControlNode* GetNode(std::size_t index) const = 0;
  virtual std::int32_t GetInt(const std::wstring& key) const = 0;
  virtual std::int64_t GetInt64(const std::wstring& key) const = 0;
  virtual std::uint64_t GetUInt64(const std::wstring& key) const = 0;
  virtual double GetDouble(const std::wstring& key) const = 0;
  virtual ControlColor GetColor(const std::wstring& key) const = 0;
  virtual bool GetBool(const std::wstring& key) const = 0;
  virtual ControlRect GetRect(const std::wstring& key) const = 0;
  virtual void GetPoint(const std::wstring& key, ControlPoint& point) const = 0;
  virtual void GetPoint(const std::wstring& key, ControlSize& size) const = 0;
  virtual void GetPoint(const std::wstring& key, ControlPair& pair) const = 0;
  virtual ControlDate GetDate(const std::wstring& key) const = 0;
  virtual std::vector<std::int32_t>& GetIntVector(const std::wstring& key,
                                                  std::vector<std::int32_t>& values) const = 0;
  virtual std::size_t GetIntArray(const std::wstring& key, std::int32_t* values,
                                  std::size_t count) const = 0;
  virtual bool HasKey(const std::wstring& key) const = 0;
  virtual void SetIntVector(const std::wstring& key, const std::vector<std::int32_t>& values) = 0;
  virtual void SetIntArray(const std::wstring& key, const std::int32_t* values,
                           std::size_t count) = 0;
  virtual void SetRect(const std::wstring& key, const ControlRect& rect) = 0;
  virtual void SetColor(const std::wstring& key, ControlColor rgb) = 0;
  virtual void SetDouble(const std::wstring& key, double value) = 0;
  virtual void SetPoint(const std::wstring& key, const ControlPoint& point) = 0;
  virtual void SetPoint(const std::wstring& key, const ControlSize& size) = 0;
  virtual void SetInt64(const std::wstring& key, std::int64_t value) = 0;
  virtual void SetUInt64(const std::wstring& key, std::uint64_t value) = 0;
  virtual void SetInt(const std::wstring& key, std::int32_t value) = 0;
  virtual void SetInt(const std::wstring& key, bool value) = 0;
  virtual void SetInt(const std::wstring& key, long value) = 0;
  virtual void SetString(const std::wstring& key, const std::wstring& text) = 0;
  virtual ControlNode* SetNode(const ControlNode& node) = 0;
  virtual void RemoveKey(const std::wstring& key) = 0;
  virtual void SetName(const std::wstring& name) = 0;
  virtual void CopyFrom(const CControlSectionModel& other, bool keepName) = 0;
};

// A section: its settings in insertion order. Lookups ignore letter case. Missing keys give
// the empty string, 0, false, black, an empty rectangle or an empty vector; indices out of
// range give the empty string or null.
class CBasicControlSection : public CControlSectionModel {
 public:
  explicit CBasicControlSection(std::wstring name = std::wstring());
  ~CBasicControlSection() override;

  void Clear() override;
  const std::wstring& GetName() const override { return m_sName; }
  std::size_t GetCount() const override { return m_nodes.size(); }
  std::wstring GetKeyName(std::size_t index) const override;
  std::wstring GetString(const std::wstring& key) const override;
  std::wstring GetValue(std::size_t index) const override;
  ControlNode* FindNode(const std::wstring& key) override;
  ControlNode* GetNode(std::size_t index) override;
  const ControlNode* FindNode(const std::wstring& key) const override;
  const ControlNode* GetNode(std::size_t index) const override;
  // Leading decimal digits (after blanks and a sign); 0 when none; clamped to the type.
  std::int32_t GetInt(const std::wstring& key) const override;
  std::int64_t GetInt64(const std::wstring& key) const override;
  // Decimal; a negative number wraps as the C library's unsigned conversion does.
  std::uint64_t GetUInt64(const std::wstring& key) const override;
  double GetDouble(const std::wstring& key) const override;
  // Up to three numbers (decimal, 0x hexadecimal, 0 octal), each followed by any one
  // character, as red, green and blue bytes; missing parts 0.
  ControlColor GetColor(const std::wstring& key) const override;
  // "yes", "y", "1", "+" and "true" in any case; everything else is false.
  bool GetBool(const std::wstring& key) const override;
  // Up to four signed numbers as for GetColor into left, top, right, bottom.
  ControlRect GetRect(const std::wstring& key) const override;
  // Two integers "%d, %d" (a comma, then optional blanks); 0, 0 when missing.
  void GetPoint(const std::wstring& key, ControlPoint& point) const override;
  void GetPoint(const std::wstring& key, ControlSize& size) const override;
  void GetPoint(const std::wstring& key, ControlPair& pair) const override;
  // ISO 8601 ("2024-03-05", "2024-03-05 14:30[:15]", 'T' between) or the default locale's
  // month/day/year with an optional time ("3/5/2024 2:30:15 PM"), or a time alone.
  ControlDate GetDate(const std::wstring& key) const override;
  // Split at commas, empty pieces skipped, each piece read as GetInt reads.
  std::vector<std::int32_t>& GetIntVector(const std::wstring& key,
                                          std::vector<std::int32_t>& values) const override;
  // The same into at most count values; returns the number stored.
  std::size_t GetIntArray(const std::wstring& key, std::int32_t* values,
                          std::size_t count) const override;
  bool HasKey(const std::wstring& key) const override;

  // "1,2,3".
  void SetIntVector(const std::wstring& key, const std::vector<std::int32_t>& values) override;
  // Each value as "%d," with a further ',' between values: "1,,2,,3,".
  void SetIntArray(const std::wstring& key, const std::int32_t* values, std::size_t count) override;
  void SetRect(const std::wstring& key, const ControlRect& rect) override;     // "%d,%d,%d,%d"
  void SetColor(const std::wstring& key, ControlColor rgb) override;           // "%d,%d,%d"
  void SetDouble(const std::wstring& key, double value) override;              // "%f"
  void SetPoint(const std::wstring& key, const ControlPoint& point) override;  // "%d,%d"
  void SetPoint(const std::wstring& key, const ControlSize& size) override;
  void SetInt64(const std::wstring& key, std::int64_t value) override;
  void SetUInt64(const std::wstring& key, std::uint64_t value) override;
  void SetInt(const std::wstring& key, std::int32_t value) override;  // "%d"
  void SetInt(const std::wstring& key, bool value) override;          // 1 or 0
  void SetInt(const std::wstring& key, long value) override;
  void SetString(const std::wstring& key, const std::wstring& text) override;
  // Replaces the value of the node of that name (any case) or appends the node; returns the
  // section's last node.
  ControlNode* SetNode(const ControlNode& node) override;
  void RemoveKey(const std::wstring& key) override;
  void SetName(const std::wstring& name) override { m_sName = name; }
  // Clears, takes the other's name unless keepName, then stores its nodes in order.
  void CopyFrom(const CControlSectionModel& other, bool keepName) override;

 private:
  std::ptrdiff_t IndexOf(const std::wstring& key) const;

  std::vector<ControlNode> m_nodes;
  std::wstring m_sName;
};

// The abstract file model; CBasicConfigFileLoader documents the operations.
class CControlFileModel {
 public:
  virtual ~CControlFileModel() = default;
  virtual void Clear() = 0;
  virtual bool LoadControlFile(std::FILE* file, std::uint32_t size, int flag) = 0;
  virtual bool LoadControlFile(const std::wstring& path, int flag) = 0;
  virtual bool SaveControlFile(const std::wstring& path) = 0;
  virtual bool ToString(std::wstring& text, bool withHeader) const = 0;
  virtual const std::wstring& GetErrorText() const = 0;
  virtual const std::wstring& GetFilePath() const = 0;
  virtual std::size_t GetSectionCount() const = 0;
  virtual CControlSectionModel* FindSection(const std::wstring& name) = 0;
  virtual CControlSectionModel* GetSection(std::size_t index) = 0;
  virtual const CControlSectionModel* FindSection(const std::wstring& name) const = 0;
  virtual const CControlSectionModel* GetSection(std::size_t index) const = 0;
  virtual CControlSectionModel* AddSection(const std::wstring& name) = 0;
  virtual void RemoveSection(const std::wstring& name) = 0;
  virtual std::vector<std::size_t>& FindSectionsByPrefix(std::vector<std::size_t>& indices,
                                                         const std::wstring& prefix) const = 0;
  virtual std::vector<CControlSectionModel*>& GetSectionsByPrefix(
      std::vector<CControlSectionModel*>& sections, const std::wstring& prefix) = 0;
  virtual std::vector<const CControlSectionModel*>& GetSectionsByPrefix(
      std::vector<const CControlSectionModel*>& sections, const std::wstring& prefix) const = 0;
  virtual std::vector<std::pair<std::size_t, std::size_t>>& MatchSections(
      std::vector<std::pair<std::size_t, std::size_t>>& pairs, const CControlFileModel& other,
      const std::wstring& prefix, const std::wstring& key) const = 0;
};

// The model of one control file. Takes no locks: one thread fills it, then it is read.
class CBasicConfigFileLoader : public CControlFileModel {
 public:
  CBasicConfigFileLoader();
  ~CBasicConfigFileLoader() override;
  CBasicConfigFileLoader(const CBasicConfigFileLoader&) = delete;
  CBasicConfigFileLoader& operator=(const CBasicConfigFileLoader&) = delete;

  // Deletes every section; clears the file path and the error text.
  void Clear() override;
  // Reads size bytes from the start of an open file and parses them into the model (which is
  // not cleared first). False for a null file or a size of 0; otherwise true, also when the
  // parse stopped early. The flag changes nothing.
  bool LoadControlFile(std::FILE* file, std::uint32_t size, int flag) override;
  // Clears, then reads and parses the file. A file that cannot be opened leaves the error
  // text: the system's message, "\nfile:" and the path. False also for an empty file.
  bool LoadControlFile(const std::wstring& path, int flag) override;
  // Writes the header and the model as UTF-8 (no byte-order mark), replacing the file.
  bool SaveControlFile(const std::wstring& path) override;
  // Appends the text form: optionally "; Tessal configuration file\r\n;", then per section
  // "\r\n\r\n[name]" and "\r\nname=value" per setting, then "\r\n". The unnamed section is
  // left out while it has no settings.
  bool ToString(std::wstring& text, bool withHeader) const override;
  const std::wstring& GetErrorText() const override { return m_sError; }
  const std::wstring& GetFilePath() const override { return m_sPath; }
  std::size_t GetSectionCount() const override { return m_sections.size(); }
  CBasicControlSection* FindSection(const std::wstring& name) override;
  CBasicControlSection* GetSection(std::size_t index) override;
  const CBasicControlSection* FindSection(const std::wstring& name) const override;
  const CBasicControlSection* GetSection(std::size_t index) const override;
  // The existing section of that name, or a new empty one at the end.
  CBasicControlSection* AddSection(const std::wstring& name) override;
  void RemoveSection(const std::wstring& name) override;
  // Sections whose names begin with prefix (ignoring case).
  std::vector<std::size_t>& FindSectionsByPrefix(std::vector<std::size_t>& indices,
                                                 const std::wstring& prefix) const override;
  std::vector<CControlSectionModel*>& GetSectionsByPrefix(
      std::vector<CControlSectionModel*>& sections, const std::wstring& prefix) override;
  std::vector<const CControlSectionModel*>& GetSectionsByPrefix(
      std::vector<const CControlSectionModel*>& sections,
      const std::wstring& prefix) const override;
  // For each section of other with the prefix, in order, the first section here with the
  // prefix whose value of key equals the other's (ignoring case): (index here, index there).
  std::vector<std::pair<std::size_t, std::size_t>>& MatchSections(
      std::vector<std::pair<std::size_t, std::size_t>>& pairs, const CControlFileModel& other,
      const std::wstring& prefix, const std::wstring& key) const override;

 protected:
  // Parses wide text into the model; a setting is stored in the section last named.
  void Parse(const std::wstring& text);

 private:
  std::ptrdiff_t IndexOf(const std::wstring& name) const;

  std::vector<CBasicControlSection*> m_sections;
  std::wstring m_sPath;
  std::wstring m_sError;
};

// A control file bound to its own path, with a default section for the zavazuors below
// (used when they are given a null section name).
class CIniFile : public CBasicConfigFileLoader {
 public:
  explicit CIniFile(std::wstring path);

  // SaveControlFile on the file's own path.
  virtual bool Save();

  const std::wstring& GetPath() const { return m_sFilePath; }
  const std::wstring& GetDefaultSection() const { return m_sDefaultSection; }
  void SetDefaultSection(const std::wstring& name) { m_sDefaultSection = name; }

  // The key's value when section and key exist, else def. *ok (when given) becomes false
  // only when the key is missing and required.
  bool GetBool(const wchar_t* section, const std::wstring& key, bool def, bool required = false,
               bool* ok = nullptr);
  std::wstring GetString(const wchar_t* section, const std::wstring& key, const std::wstring& def,
                         bool required = false, bool* ok = nullptr);
  // Add the section when it is missing; true when the value was stored.
  bool SetString(const wchar_t* section, const std::wstring& key, const std::wstring& text);
  bool SetBool(const wchar_t* section, const std::wstring& key, bool value);

 private:
  const CBasicControlSection* Section(const wchar_t* section) const;

  std::wstring m_sFilePath;
  std::wstring m_sDefaultSection;
};

}  // namespace tsl
