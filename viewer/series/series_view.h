// The view of a series window: the image view with the scroll options submenu and its four
// commands, "Scroll to middle slice", the paging queries of the interactors and the coalesced
// asynchronous repaint.
#pragma once

#include "platform/ui/menu.h"
#include "viewer/views/zor2_view.h"

class CSeriesView : public CZor2View {
  UI_DECLARE_DYNCREATE(CSeriesView)
  UI_DECLARE_MESSAGE_MAP()

 public:
  static constexpr unsigned int kScrollToMiddle = 33378;
  static constexpr unsigned int kScrollSlow = 33408;
  static constexpr unsigned int kScrollFast = 33409;
  static constexpr unsigned int kScrollBySlices = 33410;
  static constexpr unsigned int kScrollByMillimeters = 33411;
  static constexpr unsigned int kUserPreferences = 33412;
  // "MSG_CSeriesView_AsyncUpdateWindow" as registered for the process.
  static plat::ui::win::UINT AsyncUpdateMessage();

  CSeriesView() = default;

  // A page step of the interactors: the image view's wrapping step with loop scroll on (forward
  // on the last page goes to the first, backward on the first to the last), else its page
  // step; the series' current image follows.
  void PageStep(int delta);

  // The scroll queries of the paging interactors.
  double GetPagingDistance();
  bool IsFastPaging();
  // Appends the "Scroll options" pop-up with its marks to a context menu.
  void AppendScrollOptionsMenu(plat::ui::win::HMENU menu);
  // Stores the user preferences; the application is told they changed (installed by the
  // application shell, none by default).
  virtual void SaveScrollPreferences();
  // Repaints the view once for any number of asynchronous update requests in its queue.
  void PostAsyncUpdate();
  int GetAsyncUpdates() const { return m_asyncUpdates; }

  void OnScrollToMiddle();
  void OnScrollOption(plat::ui::win::UINT id);
  void OnUpdateScrollOption(plat::ui::CmdUI* ui);
  // The check mark of a scroll option item.
  static bool IsScrollOptionChecked(unsigned int id);

 private:
  plat::ui::win::LRESULT OnAsyncUpdate(plat::ui::win::WPARAM, plat::ui::win::LPARAM);
  int m_asyncUpdates = 0;
};

// Called by SaveScrollPreferences (the application stores the preferences); none by default.
using ScrollPreferencesSaver = void (*)();
void SetScrollPreferencesSaver(ScrollPreferencesSaver saver);
