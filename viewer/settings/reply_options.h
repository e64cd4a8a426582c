// Process-wide options that the server's start-up and smart-hanging-protocol replies set and
// the viewer's modules read: save options, study filters, offline fetch, the device identifier,
// navigator paging, repositories, manufacturer model names and the smart-hanging-protocol
// switches. Read and written under OptionLock (60000 ms).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "viewer/foundation/sync.h"

struct SReplyOptions {
  bool saveGspsAsDicom = false;
  bool saveGspsAsPs = false;
  bool saveKinAsDicom = false;
  bool saveKinAsPs = false;
  bool mammoWorkstationWarning = true;
  bool excludeNonCancelledZeroImageStudies = false;
  bool excludeCancelledZeroImageStudies = false;
  bool excludeAllZeroImageStudies = false;
  bool offlineFetchEnabled = false;
  int moveTimeout = 100;
  std::wstring uniqueDeviceIdentifier;
  bool navigatorSpecialPaging = false;
  // Smart hanging protocols: the list, the site and modality switches, the SRP grouping.
  std::wstring smartHangingProtocols;
  bool shpSiteEnabled = false;
  bool shpModalityEnabled = false;
  std::vector<int> srpGrouping;
};

class CReplyOptions {
 public:
  static SReplyOptions& Options();  // under OptionLock
  static CSync& OptionLock();
  static SReplyOptions Get();       // a copy taken under the lock

  // Repositories (id to name), filled by the first reply that brings them, under RepositoryLock.
  static std::map<std::wstring, std::wstring>& Repositories();
  static CSync& RepositoryLock();

  // Manufacturer model names that the echo integration asks about.
  static void AddModelName(const std::wstring& name);
  static bool IsModelNameListed(const std::wstring& name);
  static std::set<std::wstring> ModelNames();

  // The feature counts as enabled when both switches are on.
  static bool IsSmartHangingProtocolEnabled();

  // Back to the values before any reply (tests).
  static void ResetForTest();
};
