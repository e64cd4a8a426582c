// What the reply listeners need of the application shell, the business-logic factory, the study
// envelope, the priors model and the background loaders above them. The application installs
// its implementation at start-up (SetStartupReplyServices); without one the answers are those of
// a viewer that reads from a server, has no stage option, no priors manager and opens no study.
//
// The windows that learn of arriving images (documents and their views, the navigator strip, the
// inner frame, the prior-study windows) are reached through IStartupReplyWindows, installed by
// the modules that own them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/cache/server_info.h"

class CBasicConfigFileLoader;
class CBasicControlSection;
class CControlSection;
class CStudyEnvelope;
struct SProfileDescriptor;

// Values of the study's information read by the listeners.
enum class EStudyValue {
  PatientName,       // CPatientInfo
  StudyDateTime,     // the study date and time as text
  StudyDescription,  // "Study Description"
  QpacsStatus,       // "QPACS Study Status" (a number)
  Modality,          // the study's modalities, separated by ","
  SeriesCount,
  ImageCount,
  AccessionNumber,
};

class IStartupReplyServices {
 public:
  // ---- the application shell
  virtual bool IsAppShuttingDown() { return false; }
  virtual bool IsMainFrameClosing() { return false; }
  virtual bool IsRemoteSource() { return true; }
  // The viewer was started with a stage option and has not become visible yet.
  virtual bool IsDelayedCheckOut() { return false; }
  // The milliseconds the shell spent on the priors query of the start-up.
  virtual std::uint32_t GetPriorsQueryTime() { return 0; }
  // Posts a registered message (no parameters) to the application's main thread.
  virtual void PostToApplicationThread(const wchar_t* registeredMessage) { (void)registeredMessage; }
  // Shows a translated message box with the application's caption (OK button).
  virtual void ShowMessage(const std::wstring& text);

  // ---- the business-logic factory
  virtual CStudyEnvelope* OpenStudy(const std::wstring& studyName, const SServerZavazuInfo& loadCtrl,
                                    bool flag) {
    (void)studyName, (void)loadCtrl, (void)flag;
    return nullptr;
  }
  virtual CStudyEnvelope* FindStudy(const std::wstring& studyKey, bool flag) {
    (void)studyKey, (void)flag;
    return nullptr;
  }

  // ---- the study envelope
  virtual void AddImageSection(CStudyEnvelope* study, CControlSection& section, bool passThrough) {
    (void)study, (void)section, (void)passThrough;
  }
  virtual void AddOverlaySection(CStudyEnvelope* study, CControlSection& section) {
    (void)study, (void)section;
  }
  virtual void OverlayArrived(CStudyEnvelope* study, int series, int image, const std::wstring& text,
                              bool passThrough) {
    (void)study, (void)series, (void)image, (void)text, (void)passThrough;
  }
  virtual void SeriesOverlayArrived(CStudyEnvelope* study, int series, const std::wstring& text,
                                    bool passThrough) {
    (void)study, (void)series, (void)text, (void)passThrough;
  }
  virtual void SetReplyComplete(CStudyEnvelope* study) { (void)study; }
  virtual bool IsPendingQueueEmpty(CStudyEnvelope* study) {
    (void)study;
    return true;
  }
  virtual bool IsRemoteStudy(CStudyEnvelope* study) {
    (void)study;
    return false;
  }
  virtual std::wstring GetStudyValue(CStudyEnvelope* study, EStudyValue value) {
    (void)study, (void)value;
    return {};
  }

  // ---- the priors model and its windows
  virtual bool HasPriorsManager() { return false; }
  // The prior-study list of a study file (its "PRIORS" section), with the patient's id.
  virtual void ParsePriorsList(CBasicConfigFileLoader& file, const SServerZavazuInfo& loadCtrl,
                               const std::wstring& patientId) {
    (void)file, (void)loadCtrl, (void)patientId;
  }
  virtual void ParseRemoteRepositories(CBasicConfigFileLoader& file, CBasicControlSection& section) {
    (void)file, (void)section;
  }
  virtual void StartPriorPreferencesLoad() {}
  // Hands a colour-table list to its owner; a list already filled is kept.
  virtual void SetColorTableList(CBasicConfigFileLoader& file, const SProfileDescriptor& profile) {
    (void)file, (void)profile;
  }

  // ---- background loads started by the primary reply
  // The application settings' load of the default done button (once per process).
  virtual void StartLoadDefaultDoneButton();
  virtual void StartLoadUserPreferences() {}
  virtual void StartLoadGenericExtend() {}
  virtual void StartLoadHangingProtocolPreferences() {}
  // Waits (at most the given time) for the layout data to be loaded and runs its second
  // matching pass.
  virtual void RunSecondMatchingPass(std::uint32_t waitMs) { (void)waitMs; }

  // ---- the stores of slices and local image sources
  virtual void AddModalityFilter(CBasicControlSection& section) { (void)section; }
  virtual void LoadMapping(CBasicControlSection& section) { (void)section; }

 protected:
  ~IStartupReplyServices() = default;
};

// One view that shows an image of an arriving section.
struct SImageSectionTarget {
  plat::ui::Hwnd view;       // receives 1136
  plat::ui::Hwnd paneRoot;   // the image pane's root view window (1136 end goes there while live)
  plat::ui::Hwnd frame;      // receives 1133
};

class IStartupReplyWindows {
 public:
  // Under shared use of the document list (10000 ms): the views of open, not closing, not
  // print-page documents whose viewports show the study's image (series, image), or any image
  // of a one-image series. Each view window is listed once.
  virtual std::vector<SImageSectionTarget> FindImageViews(CStudyEnvelope* study, int series, int image) {
    (void)study, (void)series, (void)image;
    return {};
  }
  // Navigator strip: under its shared lock (60000 ms), detaches the thumbnail of the series
  // when it shows exactly that image, holding the exclusive lock; true when detached. Then
  // ReattachThumbnail re-attaches it at the image, refreshes it and releases both locks.
  virtual bool DetachThumbnail(CStudyEnvelope* study, int series, int image) {
    (void)study, (void)series, (void)image;
    return false;
  }
  virtual void ReattachThumbnail(CStudyEnvelope* study, int series, int image) {
    (void)study, (void)series, (void)image;
  }
  // The navigator locks taken by a detach that failed are let go.
  virtual void ReleaseThumbnailLocks() {}
  virtual bool IsReformattedDocumentSeries(CStudyEnvelope* study, int series) {
    (void)study, (void)series;
    return false;
  }
  virtual plat::ui::Hwnd GetMainFrame() { return {}; }
  virtual plat::ui::Hwnd GetInnerFrame() { return {}; }
  // The prior-studies dialog when it exists and is visible.
  virtual plat::ui::Hwnd GetVisiblePriorsDialog() { return {}; }
  virtual plat::ui::Hwnd GetPriorKeyImagesWindow() { return {}; }
  // The reference-images view of the referring-mode dialog when it shows this study.
  virtual plat::ui::Hwnd GetReferenceImagesView(CStudyEnvelope* study) {
    (void)study;
    return {};
  }
  // Under shared use of the document list: tells every shown image (series, image) of the
  // study that its overlay arrived (the force flag is the pass-through flag, or the slice
  // model's positive count).
  virtual void NotifyOverlayArrived(CStudyEnvelope* study, int series, int image, bool passThrough) {
    (void)study, (void)series, (void)image, (void)passThrough;
  }

 protected:
  ~IStartupReplyWindows() = default;
};

IStartupReplyServices* GetStartupReplyServices();
IStartupReplyServices* SetStartupReplyServices(IStartupReplyServices* services);
IStartupReplyWindows* GetStartupReplyWindows();
IStartupReplyWindows* SetStartupReplyWindows(IStartupReplyWindows* windows);
