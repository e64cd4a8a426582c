// One study of the patient's history as the priors control file describes it: a section
// "Study#n" (or "XDS_REPORT#n" for a cross-enterprise report) read key by key on demand, and
// the values the viewer keeps for it (notes state, archive and cache status, a pending fetch,
// the descriptor it loads through, option flags, the history search mode, a URL).
#pragma once

#include <cstdint>
#include <string>

#include "viewer/cache/server_info.h"
#include "viewer/foundation/date_time.h"
#include "viewer/foundation/sync.h"

class CBasicConfigFileLoader;
class CBasicControlSection;

// The key/value view of one bound control section; "null" counts as missing where asked.
class CSectionValues {
 public:
  explicit CSectionValues(bool nullIsMissing) : m_nullIsMissing(nullIsMissing) {}
  bool IsBound() const { return m_section != nullptr; }
  void BindSection(CBasicControlSection* section) { m_section = section; }
  CBasicControlSection* GetBoundSection() const { return m_section; }
  // Empty for a missing key (and for "null" where it counts as missing).
  std::wstring Text(const wchar_t* key) const;
  bool Has(const wchar_t* key) const;
  bool Bool(const wchar_t* key) const;
  int Int(const wchar_t* key) const;
  DateValue Date(const wchar_t* key) const;

 private:
  CBasicControlSection* m_section = nullptr;
  bool m_nullIsMissing;
};

class CPriorStudy {
 public:
  CPriorStudy();
  virtual ~CPriorStudy() = default;

  // Binds the section (not owned); false when one is bound or it is null.
  bool Bind(CBasicControlSection* section, int kind);
  // The section "Study#<index+1>" (kind 2: "XDS_REPORT#<index+1>") of the file.
  bool LoadFromControlFile(const SServerZavazuInfo& info, CBasicConfigFileLoader& file, int index,
                           int kind);
  // Values 1 to 3 count as themselves, others as 0; the state only rises. Answers the previous.
  int RaiseNotesState(int value);
  void SetArchiveStatus(int status);
  void StoreArchiveStatus(int status);
  void CopyStateFrom(const CPriorStudy& other);
  bool IsFetchPending() const;
  void SetFetchPending(bool pending);
  bool GetMark() const { return m_mark; }
  void SetMark(bool mark) { m_mark = mark; }

  std::wstring GetServerStudyId() const { return m_values.Text(L"NCDSTUDY"); }
  std::wstring GetStudyId() const { return m_values.Text(L"STUDY_ID"); }
  std::wstring GetStudyNumber() const { return m_values.Text(L"STUDY_NUMBER"); }
  bool IsUnregistered() const;
  std::wstring GetPatientName() const { return m_values.Text(L"PATIENT_NAME"); }
  std::wstring GetPatientId() const { return m_values.Text(L"PATIENT_ID"); }
  std::wstring GetNhsId() const { return m_values.Text(L"NHS_ID"); }
  std::wstring GetPatientKey() const { return m_values.Text(L"PATIENT_CKEY"); }
  std::wstring GetSex() const { return m_values.Text(L"SEX"); }
  DateValue GetPatientBirthday() const { return m_values.Date(L"PATIENT_BIRTHDAY"); }
  // Text 31195 ("Unknown") when empty.
  std::wstring GetPatientAge() const;
  std::wstring GetPatientWeight() const { return m_values.Text(L"PATIENT_WEIGHT"); }
  std::wstring GetPatientSize() const { return m_values.Text(L"PATIENT_SIZE"); }
  // The name trimmed with "^" as ","; the part after the last comma (the whole name without
  // one); an empty name leaves out unchanged.
  void GetNameAfterLastComma(std::wstring& out) const;
  // The part before the first comma; a name without one leaves out unchanged.
  void GetNameBeforeFirstComma(std::wstring& out) const;
  int GetModalityCode(bool option) const;
  bool IsMrUsOrMg(bool option) const;
  std::wstring GetModality() const { return m_values.Text(L"MODALITY"); }
  std::wstring GetStudyAlias() const { return m_values.Text(L"STUDY_ALIAS"); }
  std::wstring GetZavazuionNumber() const { return m_values.Text(L"ZAVAZUION_NUMBER"); }
  std::wstring GetHospital() const { return m_values.Text(L"HOSPITAL"); }
  std::wstring GetProcedureCode() const { return m_values.Text(L"PROCEDURE_CODE"); }
  DateValue GetStudyDate() const { return m_values.Date(L"STUDY_DATE"); }
  int GetNumberOfSeries() const { return m_values.Int(L"NUMBER_OF_SERIES"); }
  int GetImagesCount() const { return m_values.Int(L"IMAGES_COUNT"); }
  int GetQpacsStudyStatus() const { return m_values.Int(L"QPACS_STUDY_STATUS"); }
  int GetNotesState() const { return m_notesState; }
  std::wstring GetStudyReason() const { return m_values.Text(L"STUDY_REASON"); }
  std::wstring GetPatientHistory() const { return m_values.Text(L"PATIENT_HISTORY"); }
  std::wstring GetPatientComments() const { return m_values.Text(L"PATIENT_COMMENTS"); }
  int GetUserValue() const { return m_userValue; }
  void SetUserValue(int value) { m_userValue = value; }
  bool IsDictated() const;
  bool IsReviewed() const;
  int GetArchiveStatus() const;
  int GetCacheStatus() const { return m_cacheStatus; }
  int GetStoredArchiveStatus() const { return m_archiveStatus; }
  bool IsRemoteAndAvailable() const { return IsRemote() && IsAvailable(); }
  bool IsAvailable() const;
  bool IsArchiveState2or7() const;
  bool NeedsBringOnline() const;
  bool IsStatusFailed() const;
  bool IsVip() const;
  std::wstring GetRisStatus() const { return m_values.Text(L"RIS_STATUS"); }
  std::wstring GetStatus() const { return m_values.Text(L"STATUS"); }
  std::wstring GetKemoMrnTruncation() const { return m_values.Text(L"Kemo_MRN_Truncation"); }
  bool IsRisOnly() const;
  std::wstring GetRegionName() const { return m_values.Text(L"REGION_NAME"); }
  bool IsRelevant() const { return m_values.Bool(L"IS_RELEVANT"); }
  std::wstring GetSiteName() const { return m_values.Text(L"Site Name"); }
  int GetSeriesCount() const { return m_values.Int(L"NUMBER_OF_SERIES"); }
  std::wstring GetOrderingDepartment() const { return m_values.Text(L"ORD_DEPARTMENT"); }
  std::wstring GetReferringServiceName() const { return m_values.Text(L"REFR_SRVC_NAME"); }
  std::wstring GetOrderedByFromScanner() const { return m_values.Text(L"ORDERED_BY_FROM_SCANNER"); }
  std::wstring GetReferringPhysician() const { return m_values.Text(L"REFERRINGPHYSICIAN"); }
  std::wstring GetReferringPhysicianMnemonic() const { return m_values.Text(L"REFPHYS_MNM"); }
  std::wstring GetReferringPhysicianId() const { return m_values.Text(L"REFPHYS_ID"); }
  std::wstring GetReferringPhysicianPhone() const { return m_values.Text(L"REFPHYS_PHONE"); }
  std::wstring GetReferringPhysicianPager() const { return m_values.Text(L"REFPHYS_PAGER"); }
  std::wstring GetCampus() const { return m_values.Text(L"CAMPUS"); }
  std::wstring GetManufacturerModel() const { return m_values.Text(L"MANUFACTURER_MODEL"); }
  std::wstring GetManufacturer() const { return m_values.Text(L"MANUFACTURER"); }
  SServerZavazuInfo* GetServerZavazu() { return &m_serverZavazu; }
  // Texts 46 ("Bringing Online"), 47 ("Error Bringing Online"), 21016 ("Unknown") for the
  // statuses 5, 6 and 9, 10; empty otherwise.
  void GetArchiveStatusText(std::wstring& out) const;
  // A non-empty text becomes the descriptor's path base.
  void SetServerZavazuPath(const std::wstring& text);
  bool IsRemote() const { return m_values.Bool(L"REMOTE_REPOSITORY"); }
  // The part of "NCDSTUDY" before the first "*" when there is one; else "Local".
  std::wstring GetRepositoryName() const;
  std::wstring GetRemoteSite() const { return m_values.Text(L"REMOTE_SITE"); }
  std::wstring GetReportLink() const { return m_values.Text(L"REPORT_LINK"); }
  int GetHistorySearchMode() const { return m_historySearchMode; }
  bool IsRemoteWithoutSearch() const { return IsRemote() && m_historySearchMode == 0; }
  std::wstring GetValue(const wchar_t* key) const { return m_values.Text(key); }
  bool GetOption(int number) const;  // 1 to 5
  void SetOption(int number, bool value);
  void ApplyKindDefaults();
  void SetUrl(const std::wstring& url) { m_url = url; }
  int GetKind() const { return m_kind; }
  void GetUrl(std::wstring& out) const { out = m_url.empty() ? m_values.Text(L"URL") : m_url; }
  void ReadHistorySearchMode();
  int GetArchiveState() const;

 private:
  CSectionValues m_values{true};
  SServerZavazuInfo m_serverZavazu;
  int m_notesState = 0;
  int m_archiveStatus = 10;
  int m_cacheStatus = 1;
  mutable CSync m_statusLock;
  mutable CSync m_pendingLock;
  bool m_mark = false;
  int m_historySearchMode = 3;
  bool m_fetchPending = false;
  bool m_options[5] = {true, true, true, true, true};
  int m_kind = 0;
  int m_userValue = 0;
  std::wstring m_url;
};
