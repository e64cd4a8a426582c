// The cache of a local archive (transport kind 1): overlay files (".ovl") are read from the
// archive's folder, every other object out of the image pack file named by the location's
// server text, which is opened for reading only.
#pragma once

#include <memory>

#include "viewer/cache/file_cache.h"

class CIpdFile;

class CArchiveCache : public CFileCache {
 public:
  CArchiveCache(const SServerZavazuInfo& location, int cacheIndex);
  ~CArchiveCache() override;
  void LoadFile(CLayer* layer) override;
  bool IsArchiveOpen() const { return m_archiveOpen; }

 private:
  // Reads object `name` ("%d %d": group and index; a name ending in a letter is a raw
  // object, otherwise a frame) into a new[] buffer.
  bool ReadObject(CFileInfo* record, std::uint8_t*& data, std::uint32_t& size);
  bool ReadOverlay(const std::wstring& name, std::vector<std::uint8_t>& bytes, DWORD& error);

  std::unique_ptr<CIpdFile> m_archive;
  bool m_archiveOpen = false;
  std::mutex m_archiveLock;
};
