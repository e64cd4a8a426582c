// The notes, orders and clinical documents of a patient's history: a note or report of a study
// (from its "Note#n" section or made locally), an order ("Order#n") and a document of a
// clinical information system list.
#pragma once

#include <memory>
#include <string>

#include "viewer/foundation/date_time.h"
#include "viewer/model/prior_study.h"

// A date-time with its display flag.
struct SStampedDate {
  DateValue value;
  int displayFlag = 1;
};

class CNote {
 public:
  CNote();
  virtual ~CNote() = default;

  // Every field copied; the bound section is shared.
  virtual std::unique_ptr<CNote> Clone() const;
  // "Local Note %d" from a process-wide counter from 0; created now.
  void CreateLocal(int type, const std::wstring& body, const std::wstring& creator);
  // The section "Note#<index+1>"; false when one is bound or the section is missing.
  bool LoadFromControlFile(CBasicConfigFileLoader& file, int index);

  std::wstring GetNoteId() const { return m_noteId; }
  int GetType() const { return m_type; }
  std::wstring GetHeading() const { return m_heading; }
  std::wstring GetSubject() const { return m_subject; }
  std::wstring GetBody() const { return m_body; }
  std::wstring GetCreator() const { return m_creator; }
  bool IsHidden() const { return m_hidden; }
  bool IsAudio() const { return m_isAudio; }
  std::wstring GetHiddenBy() const { return m_hiddenBy; }
  DateValue GetHiddenDate() const { return m_hiddenDate; }
  DateValue GetCreated() const { return m_created.value; }

 private:
  void BuildHeading();

  CSectionValues m_values{false};
  std::wstring m_noteId;
  int m_type = 0;
  std::wstring m_creator;
  SStampedDate m_created;
  std::wstring m_heading;
  std::wstring m_subject;
  std::wstring m_body;
  bool m_hidden = false;
  std::wstring m_hiddenBy;
  DateValue m_hiddenDate;
  bool m_isAudio = false;
};

class COrder {
 public:
  virtual ~COrder() = default;
  // Binds the section "Order#<index+1>" (again on a later call); whether it exists.
  bool LoadFromControlFile(CBasicConfigFileLoader& file, int index);
  std::wstring GetValue(const wchar_t* key) const { return m_values.Text(key); }
  std::wstring GetServerOrderId() const { return GetValue(L"NCDORDER"); }
  std::wstring GetZavazuion() const { return GetValue(L"ZAVAZUION"); }
  std::wstring GetPatientName() const { return GetValue(L"PATIENT_NAME"); }
  std::wstring GetPatientId() const { return GetValue(L"PATIENT_ID"); }
  DateValue GetPatientBirthday() const { return m_values.Date(L"PATIENT_BIRTHDAY"); }
  DateValue GetProcedureDateTime() const { return m_values.Date(L"PROC_DATETIME"); }
  int GetModalityCode(bool option = false) const;
  std::wstring GetProcedureCode() const { return GetValue(L"PROC_CODE"); }
  std::wstring GetProcedureDescription() const { return GetValue(L"PROC_DESCRIPTION"); }
  std::wstring GetStudyReason() const { return GetValue(L"STUDY_REASON"); }
  std::wstring GetOrderingProvider() const { return GetValue(L"ORDERING_PROVIDER"); }
  std::wstring GetDepartmentName() const { return GetValue(L"DEP_NAME"); }

 private:
  CSectionValues m_values{true};
};

class CDoc {
 public:
  struct SRecord {
    std::wstring text4;
    std::wstring type;
    std::wstring link;
    DateValue date;
  };
  virtual ~CDoc() = default;
  void SetFromRecord(const SRecord& record);
  const std::wstring& GetText1() const { return m_text1; }
  const std::wstring& GetText2() const { return m_text2; }
  const std::wstring& GetText3() const { return m_text3; }
  const std::wstring& GetText4() const { return m_text4; }
  DateValue GetDate() const { return m_date; }
  const std::wstring& GetType() const { return m_type; }
  const std::wstring& GetLink() const { return m_link; }
  const std::wstring& GetText5() const { return m_text5; }
  const std::wstring& GetTitle() const { return m_title; }
  const std::wstring& GetDocId() const { return m_docId; }
  void SetText1(const std::wstring& v) { m_text1 = v; }
  void SetText2(const std::wstring& v) { m_text2 = v; }
  void SetText3(const std::wstring& v) { m_text3 = v; }
  void SetText4(const std::wstring& v) { m_text4 = v; }
  void SetDate(DateValue v) { m_date = v; }
  void SetType(const std::wstring& v) { m_type = v; }
  void SetLink(const std::wstring& v) { m_link = v; }
  void SetTitle(const std::wstring& v) { m_title = v; }
  void SetDocId(const std::wstring& v) { m_docId = v; }

 private:
  std::wstring m_text1, m_text2, m_text3, m_text4, m_link, m_text5;
  DateValue m_date;
  std::wstring m_type, m_title, m_docId;
};
