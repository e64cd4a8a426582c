// The reading-state checks of an applied study file and the checkout message.
#include "platform/base/debug.h"
#include "platform/base/format.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"
#include "viewer/model/model_helpers.h"
#include "viewer/model/study.h"

namespace {

// Entries of the string table, loaded through Res. The "By", "On", patient and record-number
// entries serve as format strings that Line fills with one text; the prompt and the captions are
// used as they are.
enum : unsigned {
  kDictatedBy = 21004,
  kDictatedOn = 21005,
  kPatientLine = 21006,
  kMrnLine = 21007,
  kPromptLine = 21008,
  kDictatedCaption = 21009,
  kReviewedBy = 21010,
  kReviewedOn = 21011,
  kReviewedCaption = 21012,
  kOpenedBy = 21013,
  kOpenedOn = 21014,
  kOpenedCaption = 21015,
};
constexpr unsigned kMbOk = 0x0, kMbOkCancel = 0x1;
constexpr int kCancel = 2;

std::wstring Res(unsigned id) {
  return CTransEngine::GetInstance()->LoadString(id);
}

// The loaded text is the format string, so a translation must keep exactly one wide-string
// placeholder. Only an absent value drops the line; a present but empty one still yields the line
// with nothing filled in.
std::wstring Line(unsigned id, const OptText& value) {
  return value ? plat::Format(Res(id).c_str(), value->c_str()) : std::wstring();
}

// First line, date line, patient line, record-number line; absent values leave their line out.
std::wstring BuildMessage(unsigned userId, const OptText& user, unsigned dateId,
                          const OptText& date, CPatientInfo& patient) {
  return Line(userId, user) + Line(dateId, date) + Line(kPatientLine, patient.GetPatientName()) +
         Line(kMrnLine, patient.GetPatientId());
}

// Absent and empty users count alike as nobody, so an empty key in the file raises no message.
bool Given(const OptText& text) {
  return text && !text->empty();
}

// Does nothing without a main application, in which case the caller simply carries on after
// Cancel.
void ExitOnCancel(int answer) {
  if (answer != kCancel) return;
  if (CMainApplicationFunctionality* app = GetMainApplication()) app->ExitApplication(-1);
}

bool StudyOpenIgnored() {
  std::wstring value;
  // The value is read as a decimal number, so "1" suppresses the message while "0", or text
  // without leading digits, does not.
  ReadEnvironmentSwitch(L"ZOR_IGNORE_STUDY_OPEN", value);
  return !value.empty() && std::wcstol(value.c_str(), nullptr, 10) != 0;
}

}  // namespace

// A dictated or reviewed study takes precedence over a checkout, and dictation over review: with
// both users given, only the dictation message appears. That branch returns before the checkout
// state is touched.
void CStudy::CheckReadingState() {
  CMainApplicationFunctionality* app = GetMainApplication();
  const OptText dictated = m_reading.GetDictatedUser();
  const OptText reviewed = m_reading.GetReviewedUser();
  if (Given(dictated) || Given(reviewed)) {
    const bool isDictated = Given(dictated);
    const std::wstring message =
        (isDictated ? BuildMessage(kDictatedBy, dictated, kDictatedOn, m_reading.GetDictatedDate(),
                                   m_patient)
                    : BuildMessage(kReviewedBy, reviewed, kReviewedOn, m_reading.GetReviewedDate(),
                                   m_patient)) +
        Res(kPromptLine);
    const std::wstring caption = Res(isDictated ? kDictatedCaption : kReviewedCaption);
    ExitOnCancel(TransMessageBoxEx(nullptr, message.c_str(), caption.c_str(), kMbOkCancel, 0));
    return;
  }
  if (m_delayedCheckout) return;
  // The user is asked only outside auto-fetch mode and while no primary study exists; without an
  // application the prompt stays on.
  const bool prompt = !(app && app->IsAutoFetchMode()) && !(app && app->GetPrimaryStudy());
  // The record is built before the message is shown and handed to the application afterwards, so
  // it is stacked even when ShowCheckoutMessage keeps the box hidden.
  SStackMessage record;
  BuildCheckoutMessage(m_reading, prompt, record);
  if (!prompt) {
    // Without a prompt the checkout counts as handled at once, which makes a later
    // ShowCheckoutMessage return true without a box.
    m_checkoutHandled = true;
    m_readingEnabled = true;
  } else if (ShowCheckoutMessage(m_reading, prompt)) {
    m_readingEnabled = true;
  }
  if (!record.message.empty() && app) app->AddStackMessage(record);
}

void CStudy::BuildCheckoutMessage(CReadingInfo& reading, bool prompt, SStackMessage& record) {
  // Resetting first means that a study with no checkout user leaves an empty message, which
  // CheckReadingState takes as nothing to stack.
  record = SStackMessage();
  const OptText user = reading.GetCheckOutUser();
  if (!Given(user)) return;
  record.message = BuildMessage(kOpenedBy, user, kOpenedOn, reading.GetCheckOutDate(), m_patient);
  if (prompt) record.message += Res(kPromptLine);
  record.studyName = GetStudyName();
  record.recordNumberLine = Line(kMrnLine, m_patient.GetPatientId());
  record.prompt = prompt;
}

// Returns true when the checkout was already handled or a user has the study checked out, whether
// or not a box appeared; false means that no checkout user is recorded.
bool CStudy::ShowCheckoutMessage(CReadingInfo& reading, bool prompt) {
  if (m_checkoutHandled) return true;
  m_checkoutHandled = true;
  const OptText user = reading.GetCheckOutUser();
  if (!Given(user)) return false;
  std::wstring message =
      BuildMessage(kOpenedBy, user, kOpenedOn, reading.GetCheckOutDate(), m_patient);
  if (prompt) message += Res(kPromptLine);
  plat::DebugOutput(L"CStudy::ShowCheckoutMessage() Study Already Open!\n");
  plat::DebugOutput(message + L"\n");

  CMainApplicationFunctionality* app = GetMainApplication();
  bool show = true;
  if (app && (app->IsAutoFetchMode() || app->IsNoEditMode())) {
    show = false;
  } else if (app && app->IsShowStudyOpenOncePerPatient()) {
    // The first study to get here sets the flag, and later ones stay silent for as long as it
    // remains set.
    if (app->GetStudyOpenShownOnce())
      show = false;
    else
      app->SetStudyOpenShownOnce(true);
  }
  if (show && StudyOpenIgnored()) show = false;
  if (show) {
    const int answer = TransMessageBoxEx(nullptr, message.c_str(), Res(kOpenedCaption).c_str(),
                                         prompt ? kMbOkCancel : kMbOk, 0);
    if (prompt) ExitOnCancel(answer);
  }
  return true;
}
