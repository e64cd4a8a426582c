// The study's information records: thin views over sections of its study file, answering each
// attribute by looking its key up when asked. A record without a section answers absent (no
// text, 0, false, an invalid date) for every key.
#pragma once

#include <optional>
#include <string>

#include "viewer/foundation/date_time.h"
#include "viewer/model/modality_filter.h"

class CControlSectionModel;

using OptText = std::optional<std::wstring>;

class CSomeInfo {
 public:
  CSomeInfo() = default;
  CSomeInfo(const CSomeInfo&) = delete;
  CSomeInfo& operator=(const CSomeInfo&) = delete;
  virtual ~CSomeInfo();

  // An owned section is deleted when the record lets it go.
  virtual void Attach(CControlSectionModel* section, bool owns);
  // Forgets the section without deleting it.
  virtual void Detach();
  CControlSectionModel* GetSection() const { return m_section; }

  // Keys match without regard to case.
  virtual OptText GetString(const std::wstring& key) const;
  virtual bool GetBool(const std::wstring& key) const;
  virtual int GetInt(const std::wstring& key) const;
  // Value 0, valid, time mark set without a section.
  virtual DateValue GetDateTime(const std::wstring& key, bool* hasTime) const;
  // Value 0 with status null without a section.
  virtual DateValue GetDate(const std::wstring& key) const;

 protected:
  CControlSectionModel* m_section = nullptr;
  bool m_owns = false;
};

// "PATIENT_DATA".
class CPatientInfo : public CSomeInfo {
 public:
  OptText GetPatientName() const { return GetString(L"Patient Name"); }
  // "Original Patient Name" trimmed; when empty, "Patient Name" with "," made "^".
  OptText GetOriginalPatientName() const;
  OptText GetPatientId() const { return GetString(L"Patient ID"); }
  OptText GetNhsId() const { return GetString(L"NHS_ID"); }
  OptText GetPatientCkey() const { return GetString(L"PATIENT_CKEY"); }
  OptText GetPatientSex() const { return GetString(L"Patient Sex"); }
  // The translated "Unknown" when missing or empty.
  std::wstring GetPatientAge() const;
  OptText GetPatientSize() const { return GetString(L"Patient Size"); }
  OptText GetPatientWeight() const { return GetString(L"Patient Weight"); }
  OptText GetBirthDateText() const { return GetString(L"Patient Birthdate"); }
  DateValue GetBirthDate() const;
  OptText GetComments() const { return GetString(L"Comments"); }
  OptText GetAdditionalHistory() const { return GetString(L"Additional Patient History"); }
  OptText GetValue(const std::wstring& key) const { return GetString(key); }
  void* GetAttachment() const { return m_attachment; }
  void SetAttachment(void* p) { m_attachment = p; }
  OptText GetIssuerOfPatientId() const { return GetString(L"Issuer Of Patient ID"); }

 private:
  void* m_attachment = nullptr;
};

// "STUDY_DATA".
class CStudyInfo : public CModalityFilterModel, public CSomeInfo {
 public:
  const std::wstring& GetStudyName() const { return m_studyName; }
  void SetStudyName(const std::wstring& name) { m_studyName = name; }

  OptText GetStudyDescriptionText() const { return GetString(L"Study Description"); }
  OptText GetModalityText() const { return GetString(L"Modality"); }
  // Trimmed, and "," made "^" when not empty.
  OptText GetReferringPhysician() const;
  OptText GetReferringPhysicianRaw() const { return GetString(L"Referring Physician Name"); }
  OptText GetStudyNumber() const { return GetString(L"Study Number"); }
  OptText GetAnatomicRegionText() const { return GetString(L"Anatomic Region"); }
  OptText GetStudyDateText() const { return GetString(L"Study Date"); }
  OptText GetStudyTimeText() const { return GetString(L"Study Time"); }
  // Date plus time, the date alone or the time alone; false when neither reads.
  bool GetStudyDateTime(double& out) const;
  // The study date and time in the display format of the data factory.
  bool FormatStudyDateTime(std::wstring& out) const;
  bool GetStudySystemTime(plat::TimeParts& out) const;
  DateValue GetStudyDate() const;
  DateValue GetStudyTime() const;
  OptText GetPatientLocation() const { return GetString(L"PAT_LOC_DESC"); }
  OptText GetZavazuionNumber() const { return GetString(L"Zavazuion Number"); }
  // "Study ID Number", or the study name when the key is missing.
  std::wstring GetStudyIdNumber() const;
  bool GetVerification(bool& isVerified) const;
  int GetServerStudyStatus() const { return GetInt(L"QPACS Study Status"); }
  bool IsBestQualityLossless() const;
  OptText GetVisitId() const { return GetString(L"VisitID"); }
  OptText GetOperatorName() const { return GetString(L"Operator's Name"); }
  OptText GetDeviceSerialNumber() const { return GetString(L"Device Serial Number"); }
  OptText GetInstitutionAddress() const { return GetString(L"Institution Address"); }
  OptText GetValue(const std::wstring& key) const { return GetString(key); }
  OptText GetScannerNameText() const { return GetString(L"Scanner Name"); }
  OptText GetScannerModelText() const { return GetString(L"Scanner Model"); }
  OptText GetScannerManufacturerText() const { return GetString(L"Scanner Manufacturer"); }
  OptText GetManufacturerModelName() const { return GetString(L"Manufacturers Model Name"); }

  // The modality filter's face (absent values are empty).
  std::wstring GetStudyDescription() const override;
  std::wstring GetModality() const override;
  std::wstring GetAnatomicRegion() const override;
  std::wstring GetScannerModel() const override;
  std::wstring GetScannerManufacturer() const override;
  std::wstring GetFilterValue(const std::wstring& key) const override;

 private:
  std::wstring m_studyName;
};

// "READING"; texts as stored.
class CReadingInfo : public CSomeInfo {
 public:
  OptText GetDictatedUser() const { return GetString(L"DictatedUser"); }
  OptText GetDictatedDate() const { return GetString(L"DictatedDate"); }
  OptText GetReviewedUser() const { return GetString(L"ReviewedUser"); }
  OptText GetReviewedDate() const { return GetString(L"ReviewedDate"); }
  OptText GetCheckOutUser() const { return GetString(L"CheckOutUser"); }
  OptText GetCheckOutDate() const { return GetString(L"CheckOutDate"); }
  void AttachUnowned(CControlSectionModel* section) { Attach(section, false); }
  OptText GetCheckOutDateTime() const { return GetString(L"CheckOutDateTime"); }
  OptText GetStudyId() const { return GetString(L"StudyId"); }
};

// "HIPAA"; 0, a missing key or section give the defaults.
class CHipaaWatchInfo : public CSomeInfo {
 public:
  int GetUnattendedTime() const;  // 15
  int GetCountdownTime() const;   // 60
  int GetBeepInterval() const;    // 0
  OptText GetSysadminUrl() const { return GetString(L"Sysadmin URL"); }
};

// The study's RIS settings, copied from "RIS".
class RISInfo {
 public:
  bool IsDictationByRis() const;
  bool HasOrderEntry() const;
  bool HasResults() const;
  bool HasClinicalNote() const;
  bool HasException() const;
  const std::wstring& GetRisType() const { return risType; }
  // Spaces, tabs, "<" and ">" trimmed from both ends.
  std::wstring GetInitParameters() const;
  const std::wstring& GetDsn() const { return dsn; }
  const std::wstring& GetAuthenticationSource() const { return authenticationSource; }

  // Copies the nine keys of the section (missing ones empty).
  void CopyFrom(CControlSectionModel& section);

  std::wstring risType;
  std::wstring initParameters;
  std::wstring dictation;
  std::wstring orderEntry;
  std::wstring results;
  std::wstring unused1;
  std::wstring unused2;
  std::wstring clinicalNote;
  std::wstring exception;
  std::wstring dsn;
  std::wstring authenticationSource;
};

// A date text: leading blanks dropped, cut at the first blank, read as a date only (invalid
// when it reads as day 0). A time text: its first 8 characters read as a time of day.
DateValue ParseStudyDateText(const OptText& text);
DateValue ParseStudyTimeText(const OptText& text);
