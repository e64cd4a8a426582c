/*
 * Fills notes, orders and document entries from control-file sections or caller data and composes
 * the heading shown for a note. A note is either created locally or loaded once from its section,
 * and both paths end in BuildHeading, which reads the type, creator, dates and hidden state set
 * before it. An order copies nothing out: it keeps its section bound and looks values up when
 * asked.
 */
#include "viewer/model/patient_records.h"

#include <atomic>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/modality.h"
#include "viewer/model/note_types.h"

namespace {

constexpr int kFinalReport = 4;
constexpr int kAddendum = 5;
constexpr int kStructuredReport = 7;

// Local notes are numbered across threads.
std::atomic<int> g_localNotes{0};

std::wstring DateText(const DateValue& value) {
  return value.status == DateStatus::valid ? FormatDateTime(value.date) : std::wstring();
}

}  // namespace

CNote::CNote() {
  m_created.value.status = DateStatus::valid;
}

std::unique_ptr<CNote> CNote::Clone() const {
  return std::make_unique<CNote>(*this);
}

void CNote::CreateLocal(int type, const std::wstring& body, const std::wstring& creator) {
  m_noteId = plat::Format(L"Local Note %d", g_localNotes.fetch_add(1));
  m_type = type;
  m_body = body;
  m_creator = creator;
  m_created.value = CurrentDateTime();
  BuildHeading();
}

bool CNote::LoadFromControlFile(CBasicConfigFileLoader& file, int index) {
  if (m_values.IsBound()) return false;
  CBasicControlSection* section = file.FindSection(plat::Format(L"%s#%d", L"Note", index + 1));
  if (!section) return false;
  m_values.BindSection(section);
  m_noteId = m_values.Text(L"NCDNOTE");
  m_body = m_values.Text(L"BODY");
  m_subject = m_values.Text(L"SUBJECT");
  const std::wstring type = m_values.Text(L"TYPE");
  m_type = NoteTypeFromName(type.c_str());
  m_isAudio = plat::EqualNoCase(type, L"Audio Note");
  m_creator = m_values.Text(L"CREATEDBY");
  m_created.value = m_values.Date(L"CREATED");
  m_hidden = m_values.Bool(L"HIDDEN");
  m_hiddenBy = m_values.Text(L"HIDEDBY");
  m_hiddenDate = m_values.Date(L"HIDED");
  if (m_isAudio) m_subject += L"\n" + CTransEngine::GetInstance()->LoadString(21024);
  BuildHeading();
  return true;
}

// Type 4 or 5 gives "name: date, received from creator", type 7 the bare name, and other types
// "name: date, by creator". A type without a name leaves that part empty, and a date that is not
// valid prints as nothing.
void CNote::BuildHeading() {
  m_heading = NoteTypeName(m_type).value_or(L"");
  if (m_type != kStructuredReport) {
    m_heading += L": " + DateText(m_created.value);
    m_heading += m_type == kFinalReport || m_type == kAddendum ? L", received from " : L", by ";
    m_heading += m_creator;
  }
  if (IsHidden()) m_heading += L"\nHidden: " + DateText(m_hiddenDate) + L", by " + m_hiddenBy;
  // This discards any subject loaded earlier, so it must run after the subject is complete.
  if (m_type == kStructuredReport) m_subject.clear();
}

bool COrder::LoadFromControlFile(CBasicConfigFileLoader& file, int index) {
  CBasicControlSection* section = file.FindSection(plat::Format(L"%s#%d", L"Order", index + 1));
  m_values.BindSection(section);
  return section != nullptr;
}

int COrder::GetModalityCode(bool option) const {
  return StringToModality(GetValue(L"MODALITY").c_str(), option);
}

// Only these four fields change; the other texts, the title and the document id keep their earlier
// values.
void CDoc::SetFromRecord(const SRecord& record) {
  m_text4 = record.text4;
  m_type = record.type;
  m_link = record.link;
  m_date = record.date;
}
