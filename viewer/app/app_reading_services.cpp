/*
 * Gives the reading control its view of the opened studies: one record for each study carries the
 * checked-out mark, and requests go on to the free request functions. Records are made on first
 * use and kept in a map keyed by envelope until the services are deleted, so a mark outlives the
 * call that set it. The installer returns the owning pointer, while the global pointer and the
 * registry just refer to the object. Giving back check-outs clears the marks, sends one request
 * for the whole list and waits for the request threads.
 */
#include "viewer/app/app_reading_services.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/app/reading_requests.h"
#include "viewer/app/study_services.h"
#include "viewer/core/debug_trace.h"
#include "viewer/frames/reading_control.h"
#include "viewer/model/res_store.h"
#include "viewer/model/study_envelope.h"

namespace {

class CAppReadingStudy final : public IReadingStudy {
 public:
  CAppReadingStudy(CAppStudyServices* studies, CStudyEnvelope* envelope)
      : m_studies(studies), m_envelope(envelope) {}
  bool IsCheckedOut() const override { return m_checkedOut; }
  void SetCheckedOut(bool checkedOut) override { m_checkedOut = checkedOut; }
  bool CanCheckOut() const override { return true; }
  std::wstring GetStudyId() const override { return m_studies->NameOf(m_envelope); }
  std::wstring GetDisplayName() const override { return GetStudyId(); }
  int GetStatus() const override {
    try {
      // stoi throws on empty, non-numeric or too large text, and the status is then 0; "12x" reads
      // as 12.
      return std::stoi(m_studies->GetStudyValue(m_envelope, EStudyValue::QpacsStatus));
    } catch (...) {
      return 0;
    }
  }
  CStudyEnvelope* Envelope() const { return m_envelope; }

 private:
  CAppStudyServices* m_studies;
  CStudyEnvelope* m_envelope;
  bool m_checkedOut = false;
};

CAppReadingServices* g_services = nullptr;

}  // namespace

class CAppReadingServices final : public IReadingControlServices {
 public:
  CAppReadingServices(CAppStudyServices* studies, int keepCheckOutMs)
      : m_studies(studies), m_interval(keepCheckOutMs) {}

  IReadingStudy* Of(CStudyEnvelope* envelope) {
    if (!envelope) return nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    // The index operator adds an empty slot at the first call, filled below. Records are held by
    // pointer, so the address returned stays the same as the map grows.
    auto& record = m_records[envelope];
    if (!record) record = std::make_unique<CAppReadingStudy>(m_studies, envelope);
    return record.get();
  }

  bool IsRemoteSource() override {
    const int kind = CResStore::GetLoadCtrl().transportKind;
    return kind != TRANSPORT_LOCAL_FILES && kind != TRANSPORT_LOCAL_ARCHIVE;
  }
  bool IsServletTransport() override {
    return CResStore::GetLoadCtrl().transportKind == TRANSPORT_I5_ADAPTOR;
  }
  bool IsStateManaged() override { return false; }
  int GetKeepCheckOutInterval() override { return m_interval; }
  // One layout slot: the primary study.
  std::vector<IReadingStudy*> GetSlotStudies() override {
    const std::vector<CStudyEnvelope*> open = m_studies->Studies();
    if (open.empty()) return {};
    return {Of(open.front())};
  }
  std::vector<IReadingStudy*> GetOpenStudies() override {
    std::vector<IReadingStudy*> out;
    for (CStudyEnvelope* envelope : m_studies->Studies()) out.push_back(Of(envelope));
    return out;
  }
  bool StartReadingControlThread(const std::wstring& action, const std::wstring& list,
                                 bool synchronous) override {
    // The leading :: picks the free function; without it the member would call itself without end.
    return ::StartReadingControlThread(action, list, synchronous);
  }
  bool HasPermission(IReadingStudy* study, const std::wstring& permission) override {
    // The cast relies on studies coming from Of, which makes CAppReadingStudy records and nothing
    // else.
    auto* record = static_cast<CAppReadingStudy*>(study);
    return record && record->Envelope() && record->Envelope()->GetPermissions().Contains(permission);
  }
  bool ModifyStudy(const std::wstring& studyId, const std::wstring& modification) override {
    return ::ModifyStudy(studyId, modification);
  }
  void OnStudyStatusChanged() override { DebugTrace(L"EventRefreshStudyList\n"); }
  void OnReadingInformation(const std::wstring& studyId, const std::wstring& user,
                            const std::wstring& date, const std::wstring& dateTime) override {
    DebugTrace(L"Study %s checked out by %s on %s (%s)\n", studyId.c_str(), user.c_str(),
               date.c_str(), dateTime.c_str());
  }

  void UndoCheckOut() {
    std::vector<std::wstring> ids;
    for (IReadingStudy* study : GetOpenStudies())
      if (study && study->IsCheckedOut()) {
        // The mark is cleared before the request goes out, so a second call finds nothing left to
        // give back.
        study->SetCheckedOut(false);
        ids.push_back(study->GetStudyId());
      }
    const std::wstring list = StudyListText(ids);
    if (!list.empty()) ::StartReadingControlThread(L"UndoCheckOut", list, true);
    JoinReadingControlThreads();
  }

  ~CAppReadingServices() override {
    // Request threads are joined first, so none is left running once the object goes. The pointers
    // are cleared just when they name this object, so a newer registration stays.
    JoinReadingControlThreads();
    if (GetReadingControlServices() == this) SetReadingControlServices(nullptr);
    if (g_services == this) g_services = nullptr;
  }

 private:
  CAppStudyServices* m_studies;
  int m_interval;
  std::mutex m_lock;
  std::map<CStudyEnvelope*, std::unique_ptr<CAppReadingStudy>> m_records;
};

// Defined here, where the class is complete; the header just declares it, and deleting an
// incomplete type would not run its destructor.
void SAppReadingServicesEnd::operator()(CAppReadingServices* services) const { delete services; }

AppReadingServicesPtr InstallAppReadingServices(CAppStudyServices* studies, int keepCheckOutMs) {
  AppReadingServicesPtr services(new CAppReadingServices(studies, keepCheckOutMs));
  g_services = services.get();
  SetReadingControlServices(services.get());
  return services;
}

IReadingStudy* ReadingStudyOf(CStudyEnvelope* study) {
  return g_services ? g_services->Of(study) : nullptr;
}

void UndoCheckOut() {
  // The conditions are tested here and not in the member: with local sources or the servlet
  // transport no request is sent and the marks stay.
  if (g_services && g_services->IsRemoteSource() && !g_services->IsServletTransport())
    g_services->UndoCheckOut();
}
