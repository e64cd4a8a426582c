// The cache of transport kind 6: layers are read directly from files the viewer can open
// (opened for reading only). A record's name is the file's path; with the location's server
// text set it is a path below that folder and may not leave it. A numbered record stands for
// a byte range (offset keyA, length keyB) of its file. Records load up to their target level:
// a load sets the record's load state to it and processing sets the reached level to the
// load state.
#pragma once

#include "viewer/cache/file_cache.h"

class CI5Cache : public CFileCache {
 public:
  CI5Cache(const SServerZavazuInfo& location, int cacheIndex);
  ~CI5Cache() override;

  CFileInfo* GetFileInfo(const SFileRequest& request) override;
  bool RecalcPriorities(bool) override { return false; }
  bool Request(const std::wstring&, std::vector<std::uint8_t>& reply) override {
    reply.clear();
    return false;
  }
  void LoadFile(CLayer* layer) override;
  void ProcessLayer(CLayer* layer) override;
  bool NeedsLoading(CLayer* layer) override;
  bool IsReadyToProcess(CLayer* layer) override;

  // The path a record's file is opened by; empty when the name is refused.
  std::wstring PathOf(CFileInfo* record);
};
