// Listeners of the server's text replies: the bytes a transport delivers in small blocks become
// lines, lines after a tag line go into the text buffer the tag selects, and a finished tagged
// file can be stored as a named resource in the process-wide resource cache.
#pragma once

#include <string>

#include "viewer/cache/file_cache.h"
#include "viewer/cache/server_info.h"

// Scope and name of a stored resource: scope 0 "System", 1 "Private", 2 "Group", 5 none.
struct SProfileDescriptor {
  int scope = 5;
  std::wstring name;
};

// The key under which the resource cache holds a file.
struct SResourceEntry {
  SResourceEntry() = default;
  SResourceEntry(const std::wstring& entry, const SServerZavazuInfo& settings,
                 const SProfileDescriptor& descriptor)
      : entryName(entry), loadCtrl(settings), profile(descriptor) {}
  SResourceEntry(const SResourceEntry&) = default;
  SResourceEntry& operator=(const SResourceEntry&) = default;

  std::wstring entryName;  // empty for ordinary resources
  SServerZavazuInfo loadCtrl;
  SProfileDescriptor profile;
};

// Assembles lines from the blocks of a reply (128-byte receive buffer) and routes them into
// the text buffer selected by the last tag line.
class CRequestListener : public IFileCache::SAsyncRequestListener {
 public:
  static constexpr int kBufferSize = 128;
  static constexpr std::size_t kLineReserve = 8192;

  CRequestListener();
  ~CRequestListener() override;

  bool OnData(int count) override;
  void OnComplete() override {}
  void OnError(const std::wstring& text) override;

  // One complete line (never empty).
  virtual void OnLine(const std::wstring* line);
  // A line that begins with "<"; true when it was consumed as a tag.
  virtual bool OnTag(const std::wstring& line);

  // Whether the application is going down (the transfer stops).
  static bool IsShuttingDown();

 protected:
  // Splits count bytes of the receive buffer into lines and calls OnLine for each.
  void AssembleLines(int count);
  // Appends the line and a line feed to the current text, growing it fourfold past 80 %.
  void AppendContent(const std::wstring& line);

  std::string m_pendingLine;
  std::wstring* m_currentText = nullptr;
  std::wstring m_defaultText;
};

// Adds the storing of a tagged file as a named resource.
class CResourceRequestListener : public CRequestListener {
 public:
  CResourceRequestListener() = default;

  // Stores the current text as a resource; name may be null.
  virtual void StoreResource(const wchar_t* name);
  // Sets the scope code from an opening tag line ("ProfileType=").
  virtual void ParseProfileType(const std::wstring& line);
  // The load-control settings of this listener's requests.
  virtual void GetLoadCtrl(SServerZavazuInfo& out);

  void SetStudyArgument(const std::wstring& study) { m_studyArgument = study; }
  const std::wstring& GetStudyArgument() const { return m_studyArgument; }
  int GetFileKind() const { return m_fileKind; }
  int GetProfileType() const { return m_profileType; }
  const SProfileDescriptor& GetProfileDescriptor() const { return m_profile; }

  // Where a stored resource went (called once per cache entry written); for the owners'
  // records. The default does nothing.
  virtual void OnResourceStored(const SResourceEntry& entry, const std::wstring& loaderName);

 protected:
  std::wstring m_studyArgument;
  int m_fileKind = 0;
  int m_profileType = -1;
  SProfileDescriptor m_profile;
};

// The scope code of an opening tag line: 5 unless it holds "ProfileType=", then by the text
// after it: "Private" 1, "Group" 2, "System" 0, anything else 5.
int ProfileScopeOfLine(const std::wstring& line);
