// The viewer's control-file loader over a server zavazu descriptor, and its section class. One
// loader reads and writes a file on the local disk (kind 0) or on the server (the resource
// loader and saver), parses the several files of one server reply, a control text or the lines
// of an archive, or hands the raw text to a serializer of its own.
//
// Text format: lines trimmed; ";" lines are comments; "[name]" starts a section; key "=" value
// entries with keys unique without regard to case; entries before the first header go into
// "*** No name section ---". Saved as "; ZOR configuration file", ";", then per section an
// empty line, "[name]" and its entries in key order, with a final line feed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "viewer/cache/server_info.h"
#include "viewer/core/serializable_resource.h"
#include "viewer/foundation/control_file.h"

class CControlSection : public CBasicControlSection {
 public:
  CControlSection() = default;
  explicit CControlSection(const std::wstring& name) : CBasicControlSection(name) {}

  std::unique_ptr<CControlSectionModel> Copy() override;
  // Empties the section, takes the other's name unless keepName, then its entries (under the
  // other section's lock, 60000 ms, for a CControlSection).
  void Copy(CControlSectionModel& other, bool keepName) override;
  // Each element's escaped name as a key with an empty value.
  void AddKeys(const std::vector<Config::SResourceId>& list);
  // The keys that parse as resource names, in key order.
  void GetKeys(std::vector<Config::SResourceId>& list);

  int GetLineCount() { return GetCount(); }
  std::wstring GetLineKey(int index) { return GetKey(index).value_or(L""); }
  std::wstring GetLineValue(int index) { return GetData(index).value_or(L""); }
  void AddLine(const std::wstring& key, const std::wstring& value) { AddEntry(key, value); }
  bool HasKey(const std::wstring& key) const { return GetNode(key) != nullptr; }
  bool IsMissing(const std::wstring& key) const { return !HasKey(key); }
  // Adds every key and value of the other section.
  void CopyKeys(CControlSectionModel& other);
  void SetName(const std::wstring& name) { Rename(name); }
  void Clear() { Reset(); }
};

class CConfigFileLoader;
using CControlFileList = std::vector<CConfigFileLoader*>;

class CConfigFileLoader : public CBasicConfigFileLoader, public Config::IResourceFile {
 public:
  // A line source.
  class IArchive {
   public:
    virtual ~IArchive() = default;
    virtual bool ReadString(std::wstring& line) = 0;
  };
  // Takes the whole content instead of the section parser.
  class IRawSerializer {
   public:
    virtual ~IRawSerializer() = default;
    virtual bool Save(CControlFileIO* file) = 0;
    virtual bool Load(CControlFileIO* file) = 0;
  };

  // Web kinds 2, 4, 7 and 8 become HTTPS (3) under security levels 1 and 2 and plain HTTP (2)
  // otherwise, with mode number 5; a configured kind 3 stays 3. Kind 6 gets mode number 0.
  explicit CConfigFileLoader(const SServerZavazuInfo& info = SServerZavazuInfo());
  ~CConfigFileLoader() override;

  // Adds the file's text (UTF-8 or UTF-16) to the sections; an empty file is a success.
  bool LoadControlFile(CControlFileIO* file, bool ignoreComments, bool utf8) override;
  // Resets, then loads through the resource loader: a path for kind 0, the resource request
  // text for the server kinds.
  bool LoadControlFile(const std::wstring& name, bool ignoreComments, bool utf8) override;
  bool Save(CControlFileIO* file, bool utf8) override;
  // Through the resource saver: a local file (UTF-8, CR LF) or the server.
  bool Save(const std::wstring& name, bool utf8) override;
  std::unique_ptr<CControlFileModel> Copy() override;
  std::unique_ptr<CControlSectionModel> CreateControlSection() override;

  // One new loader per file of the reply, appended to the list (owned by the caller).
  bool LoadControlFileList(const std::wstring& name, CControlFileList& list);
  bool LoadControlFile(IArchive* archive, bool ignoreComments, bool flag);
  bool LoadControlMessage(const std::wstring& text, bool ignoreComments, bool flag = false);
  bool SetKeyList(const std::vector<Config::SResourceId>& list, const std::wstring& section);
  bool GetKeyList(std::vector<Config::SResourceId>& list, const std::wstring& section);
  bool SetNumberedList(const std::vector<Config::SResourceId>& list, const std::wstring& section);
  bool GetNumberedList(std::vector<Config::SResourceId>& list, const std::wstring& section);
  void SetRawSerializer(IRawSerializer* serializer) { m_rawSerializer = serializer; }
  IRawSerializer* GetRawSerializer() const { return m_rawSerializer; }
  // The text after the line holding "endHeaderMark" and the line after it (empty without one).
  static std::wstring SkipHeader(const std::wstring& text);
  // The raw text of the last load.
  const CControlMemFile* GetRawFile() const { return m_raw.get(); }

  // The first cut's names.
  bool Load(const std::wstring& name, bool ignoreComments, int) {
    return LoadControlFile(name, ignoreComments, false);
  }
  bool Save(const std::wstring& name, int) { return Save(name, true); }
  std::unique_ptr<CConfigFileLoader> Clone();
  std::wstring GetSourceText() const override { return m_name; }
  // The folder of the loaded file, with its separator.
  std::wstring GetFolder() const;
  CControlSection* GetSection(const std::wstring& name);
  using CBasicConfigFileLoader::GetSection;
  std::wstring GetLastLoadError() const { return m_lastError; }
  const SServerZavazuInfo& GetServerZavazuInfo() const { return m_info; }
  SServerZavazuInfo& GetServerZavazuInfo() { return m_info; }
  void Clear();

  // The face the serialisable resources read and write through.
  int GetServerKind() const override { return m_info.transportKind; }
  bool HasSection(const std::wstring& section) const override;
  std::optional<std::wstring> GetValue(const std::wstring& section,
                                       const std::wstring& key) const override;
  bool EnsureSection(const std::wstring& section) override;
  bool SetValue(const std::wstring& section, const std::wstring& key,
                const std::wstring& value) override;
  void RemoveKey(const std::wstring& section, const std::wstring& key) override;
  void RemoveSection(const std::wstring& section) override;

 private:
  bool ParseText(const std::wstring& text, bool ignoreComments);
  bool WriteText(CControlFileIO* file, bool utf8);

  SServerZavazuInfo m_info;
  IRawSerializer* m_rawSerializer = nullptr;
  std::unique_ptr<CControlMemFile> m_raw;
};
