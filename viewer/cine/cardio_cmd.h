// The per-view command of the cardiology movie mode (668): lays a movie control over the
// view's first viewport and plays the series through the cardio graph, keeps the view at one
// image in single-series mode and refuses the commands that cannot work over a movie.
#pragma once

#include <cstdint>
#include <map>

#include "platform/ui/types.h"
#include "viewer/scene/command.h"

class CMovieCtrl;
class ICineFrameSeries;
namespace plat::ui {
class Window;
}

// What the cardio movie command asks of its series view and the view's document.
class ICardioMovieView {
 public:
  virtual plat::ui::Window* GetViewWindow() = 0;
  virtual bool HasDocument() { return true; }
  virtual ICineFrameSeries* GetMovieSeries() = 0;
  virtual int GetCurrentImage() = 0;
  virtual int GetImageCount() = 0;
  // The document's current image moves there (a page-scroll event, absolute).
  virtual void ScrollToImage(int index) = 0;
  virtual void GetTiling(int& columns, int& rows) = 0;
  // Sends the document a page-layout event with the tiling (and -1, -1).
  virtual void SendPageLayout(int columns, int rows) = 0;
  // The view's command of the id, or null.
  virtual CCommand* FindCommand(std::uint32_t id) = 0;
  // Every image of the series is loaded at the level (1: cine); the images have one size.
  virtual bool AllImagesLoaded(int level) { (void)level; return true; }
  virtual bool ImagesHaveEqualSize() { return true; }
  virtual int GetViewportCount() { return 1; }
  // The first frames of the series are ready to play.
  virtual bool FirstFramesReady() { return true; }
  // The first viewport's rectangle (view client coordinates), after refreshing the graphics.
  virtual plat::ui::Rect GetFirstViewportRect() = 0;
  // The part of the current image shown (image pixels, widened by 2 and clamped), the image's
  // pixel size and the size it is displayed at; false without an image pane.
  virtual bool GetDisplayedImage(plat::ui::Rect* shownPixels, plat::ui::Size* imageSize,
                                 plat::ui::Size* displayedSize) = 0;
  // The document's and the application's mouse modes.
  virtual int GetMouseMode() { return 0; }
  virtual void SetMouseMode(int mode) { (void)mode; }
  // Cine mode of the series; the page pane's cine display.
  virtual void SetSeriesCineMode(bool on) { (void)on; }
  virtual bool HasPagePane() { return true; }
  virtual void SetPagePaneCineDisplay(bool on) { (void)on; }
  // The document takes part in series synchronisation; re-applies it.
  virtual bool IsSynchronised() { return false; }
  virtual void ApplySynchronisation() {}

 protected:
  ~ICardioMovieView() = default;
};

// The process-wide state the command reads: single-series mode and the synchronisation mode.
bool IsSingleSeriesMode();
void SetSingleSeriesMode(bool on);
int GetSeriesSyncMode();
void SetSeriesSyncMode(int mode);

class CCardioCmd;
// Stops every live cardio movie through the global cine control (Stop, all views).
void StopAllCardioMovies();

class CCardioCmd : public CCommandID {
 public:
  static constexpr std::uint32_t kId = 668;
  static constexpr std::uint32_t kSyncCommand = 32817;
  static constexpr int kMovieControlId = 14118;
  enum ERestriction { kWhilePlaying = 1, kWhileShown = 2, kSingleSeries = 3 };

  explicit CCardioCmd(ICardioMovieView* view, CCommandList* list = nullptr);
  ~CCardioCmd() override;
  CCardioCmd(const CCardioCmd&) = delete;
  CCardioCmd& operator=(const CCardioCmd&) = delete;

  virtual void Activate();
  virtual void Deactivate();
  bool IsDisabled() override;
  void ThreadProc() override { Activate(); }
  void RestoreCursor() override { Deactivate(); }

  void EnterSingleLayout();
  void RestoreLayout();
  virtual void PlayMovie(bool wait, bool hook = false);
  virtual void PauseMovie(bool wait, bool keepDocument = false);
  virtual void StopMovie(bool ignored = false, bool hook = false);
  long RefreshMovieState();
  virtual void RefreshSource();
  virtual void SetSourceOption(std::uint8_t option);
  bool IsMoviePlaying(bool wait);
  bool IsMoviePaused(bool wait);
  virtual bool IsStopped(bool wait);
  virtual void SyncMovieWindow();
  virtual void MovieHook(int value) { (void)value; }
  virtual void Refit() { FitToView(); }
  void SetMovieRate(double fps);
  virtual double GetSourceRate();
  virtual double GetPlaybackRate();
  virtual double GetActualRate();
  virtual bool IsCommandAllowed(std::uint32_t id);
  virtual void Show();
  virtual void Hide();
  bool IsMovieReady();
  int GetFrameCount();
  int GetCurrentFrame();
  void SetCurrentFrame(int index);
  virtual void RequestRefresh() { m_refreshPending = true; }
  virtual void RequestReposition() {
    RequestRefresh();
    m_repositionPending = true;
  }
  void RefreshMovie();
  virtual void DestroyMovie();
  virtual void FitToView();

  void GoToFrame(int index);
  void PrepareMovie();
  void ShowStill();
  void SetForward(bool forward);
  bool IsForward();
  void SetBounce(bool bounce);
  bool IsBounce();
  bool IsViewVisible();
  // The view window repainted at once.
  void RepaintView();
  ICardioMovieView* GetView() const { return m_view; }
  CMovieCtrl* GetMovieCtrl() const { return m_movie; }
  virtual void RaiseShowCount();
  virtual void LowerShowCount();
  int GetShowCount() const { return m_showCount; }
  void RepaintMovie(plat::ui::win::HDC dc);
  bool IsLayoutForced() const { return m_layoutForced; }

  static bool IsRegisteredCardioCmd(const CCardioCmd* command);
  // Id -> restriction kind (built by the first command).
  static const std::map<std::uint32_t, int>& RestrictionMap();
  // The commands switched off while the movie control is shown, in capture order.
  static const std::uint32_t kShownCommands[31];
  static const std::uint32_t kLayoutCommands[4];

 private:
  bool CreateMovie(bool prepare);
  void PositionVideo();
  void CaptureInto(std::map<std::uint32_t, CCmdState>& map, const std::uint32_t* ids, int count);
  void RestoreFrom(std::map<std::uint32_t, CCmdState>& map);

  std::map<std::uint32_t, CCmdState> m_shownStates;
  std::map<std::uint32_t, CCmdState> m_layoutStates;
  int m_showCount = 0;
  ICardioMovieView* m_view;
  CMovieCtrl* m_movie = nullptr;
  std::uint8_t m_sourceOption = 0;
  int m_savedColumns = 1, m_savedRows = 1;
  bool m_layoutForced = false;
  double m_requestedRate = 15.0;
  CCmdState m_syncState;
  bool m_syncCaptured = false;
  int m_savedSyncMode = 16;
  bool m_refreshPending = false, m_repositionPending = false, m_shown = false, m_fitting = false,
       m_pageCineMode = false;
  int m_savedMouseMode = 0;
};
