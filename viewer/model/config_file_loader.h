// The viewer's control-file loader over a server zavazu descriptor, and its section class (a
// first cut: local files and texts handed to it; server loads come with the resource loader).
#pragma once

#include <memory>
#include <string>

#include "viewer/cache/server_info.h"
#include "viewer/core/serializable_resource.h"
#include "viewer/foundation/control_file.h"

class CControlSection : public CBasicControlSection {
 public:
  CControlSection() = default;
  explicit CControlSection(const std::wstring& name) : CBasicControlSection(name) {}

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

class CConfigFileLoader : public CBasicConfigFileLoader, public Config::IResourceFile {
 public:
  explicit CConfigFileLoader(const SServerZavazuInfo& info = SServerZavazuInfo());
  ~CConfigFileLoader() override = default;

  // Reads a local file (kinds 0 and 1; "\" and "/" both separate); the other kinds fail with
  // "Cannot get file cache\n(file:%s)" until the resource loader is built.
  bool Load(const std::wstring& pathOrName, bool ignoreComments, int flag);
  // Writes the sections to a local path as UTF-8.
  bool Save(const std::wstring& path, int flag);
  using CBasicConfigFileLoader::Save;
  // Parses a control text handed to the loader; the source text becomes the text.
  bool LoadControlMessage(const std::wstring& text, bool ignoreComments);
  // The same descriptor, path, source text and sections.
  std::unique_ptr<CConfigFileLoader> Clone();

  // The path or request text last loaded from.
  std::wstring GetSourceText() const override { return m_source; }
  // The folder of the loaded file, with its separator.
  std::wstring GetFolder() const;
  CControlSection* GetSection(const std::wstring& name);
  using CBasicConfigFileLoader::GetSection;
  std::wstring GetLastLoadError() const { return m_loadError; }
  const SServerZavazuInfo& GetServerZavazuInfo() const { return m_info; }
  SServerZavazuInfo& GetServerZavazuInfo() { return m_info; }
  void Clear();

  std::unique_ptr<CControlSectionModel> CreateControlSection() override;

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
  SServerZavazuInfo m_info;
  std::wstring m_source;
  std::wstring m_loadError;
};
