// The studies the viewer opens from the start-up replies: the reply listeners' services bound
// to study envelopes (one per opened study, with the adapter the series windows show it
// through), and the opening of a study's series in documents.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/series/startup_services.h"

class CEnvelopeViewStudy;
class CSequence;

class CAppStudyServices final : public IStartupReplyServices {
 public:
  // shuttingDown: the application's shut-down flag.
  explicit CAppStudyServices(std::function<bool()> shuttingDown = nullptr);
  ~CAppStudyServices();
  CAppStudyServices(const CAppStudyServices&) = delete;
  CAppStudyServices& operator=(const CAppStudyServices&) = delete;

  // The opened studies, in opening order.
  std::vector<CStudyEnvelope*> Studies();
  CEnvelopeViewStudy* ViewOf(CStudyEnvelope* study);
  // The name the study was opened by (the server's identifier); empty when not open.
  std::wstring NameOf(CStudyEnvelope* study);
  // The series windows show first: the study's image series that hold images, in order.
  static std::vector<CSequence*> DisplayableSeries(CStudyEnvelope* study);
  // Stops every study's loading and closes the studies (views first).
  void CloseAll();

  bool IsAppShuttingDown() override;
  CStudyEnvelope* OpenStudy(const std::wstring& studyName, const SServerZavazuInfo& loadCtrl,
                            bool flag) override;
  CStudyEnvelope* FindStudy(const std::wstring& studyKey, bool flag) override;
  void AddImageSection(CStudyEnvelope* study, CControlSection& section, bool passThrough) override;
  void AddOverlaySection(CStudyEnvelope* study, CControlSection& section) override;
  bool IsPendingQueueEmpty(CStudyEnvelope* study) override;
  bool IsRemoteStudy(CStudyEnvelope* study) override;
  std::wstring GetStudyValue(CStudyEnvelope* study, EStudyValue value) override;
  void ShowMessage(const std::wstring& text) override;

 private:
  struct SOpenStudy;
  SOpenStudy* Find(CStudyEnvelope* study);

  std::function<bool()> m_shuttingDown;
  std::mutex m_lock;
  std::vector<std::unique_ptr<SOpenStudy>> m_studies;
};
