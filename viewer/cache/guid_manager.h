// New DICOM unique identifiers for the objects the viewer stores. For a server location the
// server is asked once for a prefix ("getuniqid") and identifiers are numbered below it; for
// transport kind 6 they are made locally.
//
// The server's prefix is taken as a literal: only a valid UID (digits in dot-separated
// components without leading zeros) of at most 64 characters is accepted, and no identifier
// longer than 64 characters is handed out. Local identifiers are valid UIDs unique across
// processes and runs: below the organisation root (when set) they carry a random component
// drawn once per process; without a root they are UUID-derived ("2.25." and the UUID's
// 128-bit value in decimal).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "viewer/cache/server_info.h"

class CGuidManager {
 public:
  explicit CGuidManager(const SServerZavazuInfo& location);
  virtual ~CGuidManager() = default;

  virtual bool CreateUid(std::wstring& out);
  bool Initialize();

  const SServerZavazuInfo& GetLocation() const { return m_location; }

  static bool IsValidUid(const std::wstring& uid);
  // The organisation's registered UID root; refused (false) unless it is a valid UID.
  static bool SetOrganisationUidRoot(const std::wstring& root);
  static std::wstring GetOrganisationUidRoot();

 private:
  SServerZavazuInfo m_location;
  bool m_initialised = false;
  bool m_useServer;
  std::wstring m_prefix;  // the server's reply; identifiers are prefix.counter
  int m_counter = 1;
  int m_localCounter = 1;
  std::recursive_mutex m_lock;
};
