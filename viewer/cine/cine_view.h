// What the cine commands ask of the view that plays, of its cine toolbar and of the
// application. `viewer/cine` lies below the views, frames and commands: those modules
// implement these faces and install the application's services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/types.h"

// The per-view cine toolbar as the cine command drives it (the toolbar of cine_toolbar.h
// implements it).
class ICineToolbar {
 public:
  // The rate buttons' step (rounded) and whether they were used in the last 5 s.
  virtual int GetRateStep() = 0;
  virtual bool IsShowingRate() = 0;
  // The frame slider; false when the toolbar has none.
  virtual bool HasSlider() = 0;
  virtual void SetSliderRange(int minimum, int maximum, bool redraw) = 0;
  virtual void GetSliderRange(int& minimum, int& maximum) = 0;
  virtual void SetSliderPosition(int position) = 0;
  // The width of the slider's channel (pixels) and its tick frequency.
  virtual int GetSliderChannelWidth() = 0;
  virtual void SetSliderTickFrequency(int frequency) = 0;
  // The read-only text box.
  virtual void SetRateText(const std::wstring& text) = 0;
  // Repaints the toolbar window at once.
  virtual void RepaintNow() = 0;

 protected:
  ~ICineToolbar() = default;
};

// The view a cine command plays. Called on the user-interface thread only, except where
// noted; the cine threads reach the view only through its window handle.
class ICineView {
 public:
  // The window that takes the cine tick (0x463); the document's current image index and the
  // image count of its current series; the document's tiling.
  virtual plat::ui::Hwnd GetCineWindow() = 0;
  virtual bool HasDocument() { return true; }
  virtual int GetCurrentImage() = 0;
  virtual int GetImageCount() = 0;
  virtual void GetTiling(int& columns, int& rows) {
    columns = 1;
    rows = 1;
  }
  // A global-stack view leading the linked navigation of its stack; a graphic of kind 81.
  virtual bool LeadsLinkedStack() { return false; }
  virtual bool ShowsBlockingGraphic() { return false; }
  // The view's cardio cine command (65228) is active.
  virtual bool IsCardioCineActive() { return false; }
  // Cine mode of the view and of its current series (playing or not), the series' direction.
  virtual void SetCineMode(bool on) { (void)on; }
  virtual void SetSeriesCineMode(bool on, bool playing) { (void)on, (void)playing; }
  virtual void SetSeriesCineDirection(int direction) { (void)direction; }
  // The view's cine toolbar, null without one.
  virtual ICineToolbar* GetCineToolbar() { return nullptr; }
  // The page pane resets the notification graphic of each viewport.
  virtual void ResetViewportNotifications() {}
  // The image-position listeners hear of the series and its current image, and a
  // cross-reference update for the view is broadcast.
  virtual void NotifyImagePosition() {}
  // One-screen-view documents: the document's place among its view's documents, their
  // number and its page count; the siblings follow to the same offset.
  virtual bool IsOneScreenDocument() { return false; }
  virtual int GetOneScreenPosition() { return 0; }
  virtual int GetOneScreenDocumentCount() { return 1; }
  virtual int GetPageCount() { return GetImageCount(); }
  virtual void SyncOneScreenSiblings() {}
  // The image indexes of the viewer's selection entries that belong to this view.
  virtual std::vector<int> GetSelectedImages() { return {}; }

  // ---- cardio cine
  // The view is visible; its series exists, is a key-image series; its numeric id.
  virtual bool IsCineVisible() { return true; }
  virtual bool HasSeries() { return true; }
  virtual bool IsKeyImageSeries() { return false; }
  virtual int GetSeriesId() { return 0; }
  // The first image of the series is a frame of a multi-frame object (frame number > 0).
  virtual bool IsMultiFrameSeries() { return false; }
  // The global cine control lets this series play.
  virtual bool AllowsGlobalCine() { return true; }
  // Load state (level 1) of the series' images; may be called on the cardio worker.
  virtual bool IsImageLoaded(int index) {
    (void)index;
    return true;
  }
  virtual int CountLoadedImages() { return GetImageCount(); }
  // The number of consecutive loaded images from `from` on; may be called on the worker.
  virtual int CountLoadedRun(int from) { return GetImageCount() - from; }
  // Worker thread: makes the image current and paints it at once under the view's scene
  // lock, through a window DC taken on the worker; with index -1 repaints the current one.
  virtual void ShowCineFrameNow(int index) { (void)index; }
  // Progressive loading and the frame-priority list of the series; the page shown.
  virtual void SetProgressiveLoading(bool on) { (void)on; }
  virtual void SetFramePriority(const std::vector<int>& frames) { (void)frames; }
  virtual int GetCurrentPage() { return 0; }
  virtual int GetImagesPerPage() { return 1; }
  // Every viewport of the view is refreshed with the cine state (0 stopped).
  virtual void RefreshViewports(int cineState) { (void)cineState; }
  // A view of more than one image has reached its last scroll position.
  virtual bool IsAtLastScrollPosition() { return false; }
  // The view scrolls its images by the step.
  virtual void ScrollImages(int step) { (void)step; }
  // Ends the view's lens command and switches its cross-reference command off.
  virtual void PrepareCardioPlay() {}
  // The opacity (0..1) of the cine control drawn on the view's image; the main frame records
  // the view's layout rectangle after a click on it.
  virtual double GetCineControlOpacity() { return 1.0; }
  virtual void RememberLayoutRect() {}

 protected:
  ~ICineView() = default;
};

// What the cine commands ask of the application and the main frame; installed by them.
class ICineAppServices {
 public:
  // A menu loop of a child frame or a pop-up menu is open (asked from cine threads), or the
  // application's second hold flag is set.
  virtual bool IsMenuOpen() { return false; }
  virtual bool IsHoldSet() { return false; }
  // The cine toolbar manager reports that the open study is a cine study.
  virtual bool IsCineStudy() { return false; }
  virtual bool IsShuttingDown() { return false; }
  // Runs the application's idle processing once (OnIdle(0)).
  virtual void RunIdle() {}
  // The Play/Pause image of the cine toolbars (playing: 65245, else 65233).
  virtual void SetPlayPauseImage(bool playing) { (void)playing; }
  // Posts the message box of the string ids (text, caption) to the user-interface thread.
  virtual void ReportCineError(unsigned int text, unsigned int caption) { (void)text, (void)caption; }
  // The speed slider of the cine toolbar manager was released at the position.
  virtual void OnCineSpeedSlider(int position) { (void)position; }
  // The cine speed (percent) of the cine toolbar manager; the all-views choice.
  virtual double GetCineSpeed() { return 100.0; }
  // The main frame goes to the previous (-1) or next (+1) page.
  virtual void StepPage(int step) { (void)step; }
  // The cine options of the preferences: progressive streaming, hanging features present.
  virtual bool UseProgressiveStreaming() { return false; }
  virtual bool HasHangingFeatures() { return false; }

 protected:
  ~ICineAppServices() = default;
};

void SetCineAppServices(ICineAppServices* services);
ICineAppServices& GetCineAppServices();

// The performance log of the cine commands: the landed logger (category "Thread"), or a
// sink installed in its place; on unless switched off.
class ICineLogSink {
 public:
  virtual void LogText(const wchar_t* category, int level, const std::wstring& name,
                       const std::wstring& value) = 0;
  virtual void LogValue(const wchar_t* category, int level, const std::wstring& name,
                        std::int32_t value) = 0;
  virtual void LogEvent(const wchar_t* category, int level, const std::wstring& text) = 0;

 protected:
  ~ICineLogSink() = default;
};
void SetCineLogSink(ICineLogSink* sink);
void SetCinePerformanceLogging(bool on);
bool IsCinePerformanceLogging();
void CineLogText(int level, const std::wstring& name, const std::wstring& value);
void CineLogValue(int level, const std::wstring& name, std::int32_t value);
void CineLogEvent(int level, const std::wstring& text);
// A thread scope of the performance log (start, then end).
void CineLogThread(const wchar_t* name, bool start);
