// The viewer's load-control record (the process-wide server zavazu descriptor every cache,
// series, study part and loader starts from), the options that shape it and the request text
// of a server resource. The command-line options write the record at start-up.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "viewer/cache/server_info.h"
#include "viewer/core/serializable_resource.h"
#include "viewer/foundation/sync.h"
#include "viewer/settings/settings_resources.h"

class CControlSectionModel;
class CHangingProtocol;
class CStudyEnvelope;
class IFileCache;

class CResStore {
 public:
  // Read and written under LoadCtrlLock (60000 ms).
  static SServerZavazuInfo s_load_ctrl;
  static CSync& LoadCtrlLock();
  // A copy of the record taken under its lock.
  static SServerZavazuInfo GetLoadCtrl();
  static void SetLoadCtrl(const SServerZavazuInfo& info);
  // The settings' narrow view of the record.
  static Config::SLoadCtrl GetSettingsLoadCtrl();

  // The request text of one resource: "ResourceType=", "Action=" (LoadByName or SaveByName),
  // "ProfileType=" when a profile is given, "ResourceName=", then an empty line for a load or
  // "endHeaderMark" for a save; every line ends with a line feed.
  static std::wstring FormatResourceRequest(const std::wstring& resourceType, bool save,
                                            const std::wstring& profile,
                                            const std::wstring& resourceName);
  // The same, with the type's name from its code and the profile as its number (none for
  // Config::PROFILE_ANY and PROFILE_NONE).
  static std::wstring FormatResourceRequestForType(int resourceType, bool save, int profileKind,
                                                   const std::wstring& resourceName);

  // Several resources in one request: the stored names joined by ","; as the profile the
  // identities' profile numbers joined by "," when two neighbours differ, else the first's.
  static std::wstring FormatMultiResourceRequest(const std::vector<Config::SResourceId>& list,
                                                 int resourceType, bool save);
  // The display name of a resource: on a server kind the name itself; otherwise the name with
  // the type's extension, inside the local resource folder when one is set.
  static void SetResourcePath(const std::wstring& name, Config::SResourceId& identity,
                              int resourceType);
  // Reads the resource through a cached loader with the load request of its stored name, type
  // and profile; true only when the loader opened and the resource read itself.
  static bool LoadResource(int resourceType, Config::CSerializableResource& resource);

  // ---- Resource lists, deletion, protocols and document types, through the server or the
  // local resource folder. A name, attribute list or query value holding CR or LF is refused
  // before anything is sent.

  // One entry of a resource list.
  struct SResData {
    virtual ~SResData() = default;
    Config::SResourceId identity;  // scope: the requested profile
    int resourceType = -1;
    std::vector<std::wstring> values;  // the attribute values in the order received
  };
  // Appends the resources of the type (attributes: comma-separated names, or null); profile 4
  // lists the System entries without those a Private entry shadows, 5 any profile. Answers the
  // number of entries of the list.
  static int LoadList(int resourceType, const wchar_t* attributes, std::vector<SResData>& list,
                      int profile);
  // The recommended resources for the query lines (type 8: appended to the request as they
  // are).
  static int GetRecommended(int resourceType, const std::wstring& query,
                            std::vector<SResData>& list);
  static int GetList(int resourceType, const wchar_t* attributes, std::vector<SResData>& list,
                     const std::wstring& action, int profile);
  // Parses a list reply: everything up to the first "endHeaderMark" is skipped unless the kind
  // is 6; one entry per non-empty line. Answers the number appended.
  static int ParseResourceList(const std::wstring& reply, std::vector<SResData>& list,
                               int resourceType, int profile, int kind);
  // "name=value,value": the first token ends at the first "=", later ones at commas.
  static void ParseResourceListLine(const std::wstring& line, SResData& entry);
  // Sorts and drops each System entry whose name (any case) and qualifiers a Private entry
  // shares.
  static void RemoveShadowedSystemEntries(std::vector<SResData>& list);
  // False when the request could not be sent (or, locally, the file not removed).
  static bool DeleteResource(const std::wstring& name, int resourceType, int profile);
  // 1 for an empty reply, else the protocol's reading of the text (0 loaded, 2 refused).
  static int LoadHangingProtocolResource(const std::wstring& name, CHangingProtocol& protocol);
  // Recommended-layout query lines, each ended by a line feed: "ScreenSizeX", "ScreenSizeY",
  // "MonitorConfiguration" (all 0 when omitted) and "CompareMode=0"; "MatchingString" only for
  // a text; the series match without a study envelope ("ScannerGroup=", "SeriesNumber" unless
  // 0) or with the study's values.
  static std::wstring FormatStartupLayoutQuery(int x, int y, int configuration, bool omit);
  static std::wstring FormatMatchingString(const std::wstring& text);
  // The screen lines from the application (IProtocolScreen): its monitor configuration and
  // desktop size, or the given configuration and its monitor area's size; all 0 without one.
  static std::wstring FormatCurrentScreenQuery(bool omit);
  static std::wstring FormatScreenQueryForConfiguration(int configuration, bool omit);
  // Series match, current screen and matching string; the other form takes the screen values
  // from its caller.
  static std::wstring FormatRecommendedLayoutQuery(const CStudyEnvelope* envelope, int seriesNumber,
                                                   const std::wstring& matching, bool omitScreen);
  static std::wstring FormatRecommendedLayoutQueryForScreen(const CStudyEnvelope* envelope,
                                                            int seriesNumber, int x, int y,
                                                            int configuration,
                                                            const std::wstring& matching);
  static std::wstring FormatSeriesMatchQuery(const std::wstring& modality, int seriesNumber,
                                             const std::wstring& description, bool withStudy);
  // The series match of a study envelope: its modality, the number given or (for 0) the
  // displayable series less a special one, its description; without an envelope the form
  // above without a study.
  static std::wstring FormatSeriesMatchQuery(const CStudyEnvelope* envelope, int seriesNumber);
  // The server's document types ("[GENERAL]", then names each ended by ";").
  static bool GetDocTypes(std::vector<std::wstring>& types);
  // The reply text of a resource request through the cache; empty on any failure (reported
  // with text 31125).
  static std::wstring ExecuteGetRes(const std::wstring& text, IFileCache* cache);

  // The local resource folder: empty while the viewer loads from a server.
  static void SetLocalResourceFolder(const std::wstring& folder);
  static std::wstring GetLocalResourceFolder();
  // The path of a resource inside the local folder: a relative name below it, or an absolute
  // path that already lies inside it; empty for anything else ("..", other absolute paths).
  static std::wstring ResolveLocalResourcePath(const std::wstring& name);
  // Saves a resource text: locally a temporary file renamed over the target, on the server a
  // "SaveByName" request.
  static bool SaveResourceText(const std::wstring& name, int resourceType, int profile,
                               const std::wstring& text);
  // The settings copy's kind is a server kind (2, 3, 4, 6, 7, 8).
  static bool IsServerDataSource();

  // ---- Prior-study lookups through the "getpriors" servlet.

  // What Acc2NCDPriors is asked, and what it found.
  struct SGetPriorsParams {
    struct SStudy {
      std::wstring studyId;
      int archiveState = 1;
    };
    virtual ~SGetPriorsParams() = default;
    int idKind = 0;  // 0 study ids, 1 zavazuion numbers, 2 study instance UIDs
    bool wantArchiveStatus = false;
    bool wantPriors = false;
    bool reportFailures = true;
    std::vector<std::wstring> ids;
    std::vector<SStudy> studies;
    std::vector<SStudy> priors;
    std::map<std::wstring, int> states;  // from "ARCHIVE_STATUS"
  };
  // True when the lookup found what it was asked for; a failure is shown (text 31126) once
  // when reportFailures is set.
  static bool Acc2NCDPriors(SGetPriorsParams& params);
  // The server's study ids of a zavazuion number (NCD of RESULT#1 split at ";") or of a study
  // instance UID (split at ","); empty when none. A failed request is shown (31126, 31164).
  static std::vector<std::wstring> ZavazuionNumber2StudyId(const std::wstring& number);
  static std::vector<std::wstring> StudyInstanceUID2StudyId(const std::wstring& uid);

  // ---- The start-up reply's switches (over CReplyOptions) and the closing flag.
  static bool GetExcludeAllZeroImageStudies();
  static bool GetExcludeCancelledZeroImageStudies();
  static bool GetExcludeNonCancelledZeroImageStudies();
  static void SetStudyFilterOptions(bool all, bool cancelled, bool nonCancelled);
  static bool GetOfflineFetchEnabled();
  static void SetOfflineFetchEnabled(bool on);
  static int GetMoveTimeout();
  static void SetMoveTimeout(int seconds);
  static std::wstring GetUniqueDeviceIdentifier();
  static void SetUniqueDeviceIdentifier(const std::wstring& udi);
  static bool GetNavigatorSpecialPaging();
  static void SetNavigatorSpecialPaging(bool on);
  static bool IsSaveGspsAsDicom();
  static bool IsSaveGspsAsPs();
  static bool IsSaveKinAsDicom();
  static bool IsSaveKinAsPs();
  static void SetSaveGspsAsDicom(bool on);
  static void SetSaveKinAsDicom(bool on);
  // "Save GSPS" or "Save KIN" of the section: tokens between "/" compared exactly with "DICOM"
  // and "PS"; for GSPS, ZOR_SAVE_GSPS_INI (a decimal) then decides the PS switch.
  static void ApplyDicomSaveOption(CControlSectionModel& section, const std::wstring& key);
  // "SHP_OPTIONS": the list and grouping when present; the two switches only ever raised.
  static void ApplyShpOptions(CControlSectionModel& section);
  static bool IsSmartHangingProtocolEnabled();
  static std::wstring GetSmartHangingProtocols();
  static void SetSmartHangingProtocols(const std::wstring& list);
  static void GetSrpGrouping(std::vector<int>& out);
  static void SetSrpGrouping(const std::wstring& text);
  static bool IsVipStudyOpen();
  static void MarkVipStudyOpen();
  static bool IsApplicationClosing();
  // Sets the flag; answers what it held.
  static bool MarkApplicationClosing();
};

// The web security level of the option "security": 0 none, 1 encrypted text, 2 encrypted text
// and images.
int GetWebSecurityLevel();
void SetWebSecurityLevel(int level);

// The transport kind of a server request for the configured kind and the security level: a
// secure kind 3 is kept, and a security level of 1 or 2 raises a web kind to 3.
int SecureTransportKind(int kind, int securityLevel);

// The transport kind of an upload (study parts, reduced presentation states, series): kind 3
// when the security level is 1 or 2; otherwise the web kinds 2, 4, 7 and 8 become 2, a
// configured HTTPS kind 3 is kept and the others stay.
int StudyPartTransportKind(int securityLevel, int locationKind);
