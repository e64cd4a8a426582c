// Text resources (control files, presets, palettes, preferences) fetched by name from a local
// file or from the server, and saved back. Texts are UTF-8 on disk and on the wire and UTF-16
// in memory; a server reply may hold several files separated by "EndOfFileMark\n".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewer/cache/server_info.h"
#include "viewer/foundation/control_file.h"

class IFileCache;

// The cache factory's cache for a descriptor. A cache the factory does not keep (the HTTP
// kinds get a new one each time) belongs to the holder and goes with it.
class CCacheHold {
 public:
  explicit CCacheHold(const SServerZavazuInfo& info);
  ~CCacheHold();
  CCacheHold(const CCacheHold&) = delete;
  CCacheHold& operator=(const CCacheHold&) = delete;
  IFileCache* Get() const { return m_cache; }

 private:
  IFileCache* m_cache = nullptr;
  std::unique_ptr<IFileCache> m_own;
};

// Posts the body to a server command of the load control's server in its session:
// "command" + session query + "key=value&..." parameters, over the StudyPartTransportKind of
// its kind. Answers the reply; a failed transfer, a status other than 200 or a reply with the
// server's error headers throws CBaseException.
std::vector<std::uint8_t> PostServerCommand(const std::wstring& command,
                                            const std::wstring& parameters, const void* body,
                                            std::uint32_t length);

class CResourceLoader {
 public:
  CResourceLoader() = default;
  ~CResourceLoader();
  CResourceLoader(const CResourceLoader&) = delete;
  CResourceLoader& operator=(const CResourceLoader&) = delete;

  // Fetches the resource: a file path for kind 0, the resource request text for the server
  // kinds. Transport exceptions pass through.
  void Load(SServerZavazuInfo* info, const std::wstring& name);
  // Deletes the listed files when the loader owns them, and empties the list.
  void ClearFiles();

  // The one delivered file (UTF-16 bytes), or null.
  CControlMemFile* GetCurrentFile() { return m_current.get(); }
  // The files of a reply that held several.
  std::vector<std::unique_ptr<CControlMemFile>>& GetFiles() { return m_files; }
  const std::wstring& GetFileName() const { return m_fileName; }
  const std::wstring& GetErrorText() const { return m_errorText; }
  const std::string& GetReplyText() const { return m_reply; }

 private:
  void LoadLocal(const std::wstring& name);
  void LoadFromServer(const std::wstring& name);

  std::vector<std::unique_ptr<CControlMemFile>> m_files;
  bool m_ownsFiles = true;
  std::unique_ptr<CControlMemFile> m_current;
  std::wstring m_fileName;
  std::wstring m_errorText;
  SServerZavazuInfo* m_info = nullptr;
  std::string m_reply;
};

class CResourceSaver {
 public:
  CResourceSaver(SServerZavazuInfo* info, const std::wstring& name) : m_name(name), m_info(info) {}
  // The UTF-16 text to save.
  CControlMemFile& GetContent() { return m_content; }
  // Writes the content to the local file (CR LF line ends) or sends it to the server.
  bool Save();
  const std::wstring& GetErrorText() const { return m_errorText; }

 private:
  CControlMemFile m_content;
  std::wstring m_name;
  std::wstring m_errorText;
  SServerZavazuInfo* m_info;
};

// The server request of a resource (the transport sends the text as UTF-8, or as UTF-16 for
// the servlet commands of kind 6); zero bytes of the reply become blanks. Over plain HTTP
// (kind 2) a reply must begin with "ResultCode=" and a number not above 0, else it is empty.
std::string ExecuteResourceRequest(IFileCache* cache, const std::wstring& text);
// The files of a server reply, split at "EndOfFileMark\n" (empty pieces skipped), each
// converted from UTF-8; false at the first piece that converts to nothing (the files before it
// stay listed).
bool SplitResourceReply(const std::string& reply, std::vector<std::u16string>& files);
// Whether the resource comes as a cached file (the GET form) rather than by request.
bool UsesFileRequest(const SServerZavazuInfo& info);
// Whether the kind is one of the server transports 2, 3, 4, 6, 7, 8.
bool IsServerResourceKind(int kind);

// UTF-16LE bytes of a text, and back.
std::string Utf16Bytes(const std::u16string& text);
std::u16string Utf16FromBytes(const std::string& bytes);
