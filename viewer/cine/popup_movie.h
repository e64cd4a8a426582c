// The pop-up movie: a small top-most window on a user-interface thread of its own that plays
// one series as a cardio movie over a screen rectangle and pre-caches the other series of the
// same study in the background. The window is driven by "Zor::CZorPopupMovieFrame::msg_set_seq"
// (lParam: the series, null for none).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "platform/ui/wnd.h"
#include "viewer/cine/frame_cache.h"

class CMovieCtrl;

// A series the pop-up can play.
class IPopupMovieSeries : public ICineFrameSeries {
 public:
  // Every image present and loaded to its own target level, all of the first one's size.
  virtual bool AllImagesLoadedAlike() = 0;
  virtual plat::ui::Size GetFirstImageSize() = 0;
  // The series of the same study (this one included or not).
  virtual std::vector<IPopupMovieSeries*> GetStudySeries() { return {}; }

 protected:
  ~IPopupMovieSeries() = default;
};

class CZorPopupMovieFrame : public plat::ui::Window {
 public:
  static constexpr int kMovieId = 61234;
  static plat::ui::win::UINT SetSeriesMessage();

  CZorPopupMovieFrame();
  ~CZorPopupMovieFrame() override;

  bool CreateFrame();
  static bool IsPlayableSeries(IPopupMovieSeries* series);
  // From any thread: the series to play next (a running handling gives up first).
  void PostSeries(IPopupMovieSeries* series);
  static void CancelPopupMovie(IPopupMovieSeries* series);
  void HidePopupMovie();
  void SetAnchorRect(const plat::ui::Rect& rect);

  IPopupMovieSeries* GetCurrentSeries() const { return m_current.load(); }
  CMovieCtrl* GetMovie() const { return m_movie; }
  // Handlings that reached the end (played) and that gave up.
  int GetPlayedCount() const { return m_played; }
  int GetAbortedCount() const { return m_aborted; }
  static CZorPopupMovieFrame* Current();

  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  void OnSetSeries(IPopupMovieSeries* series);
  bool Aborted() const { return m_abort.load(); }

  CMovieCtrl* m_movie;
  std::atomic<IPopupMovieSeries*> m_current{nullptr};
  plat::ui::Rect m_anchor{};
  std::atomic<bool> m_handling{false};
  std::atomic<bool> m_abort{false};
  std::set<IPopupMovieSeries*> m_precached;
  std::recursive_mutex m_handlingLock;
  std::mutex m_anchorLock;
  std::atomic<int> m_played{0}, m_aborted{0};
};

class CPopupMovieThread : public plat::ui::Thread {
 public:
  CPopupMovieThread() = default;
  ~CPopupMovieThread() override;
  bool InitInstance() override;
  int ExitInstance() override;
  CZorPopupMovieFrame* GetFrame() const { return m_frame.load(); }

 private:
  std::atomic<CZorPopupMovieFrame*> m_frame{nullptr};
  bool m_ownsFrame = true;
  bool m_comStarted = false;
};

// Ends the running pop-up thread (WM_QUIT) and starts a new one; the wait for the old thread
// gives up after 5 s (traced; the thread is left to end by itself and not deleted).
CPopupMovieThread* RestartPopupMovieThread(CPopupMovieThread* running);
