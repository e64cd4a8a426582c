// Three small own windows: CZorGroup, a group frame with a coloured title strip painted around
// the controls it groups; CZorHyperlink, an underlined blue static that opens its link when
// its text is clicked; CZorInfoList, a scrolling two-column list of word-wrapped name and
// value rows with striped rows and cool scroll bars.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/controls/wrappers.h"
#include "platform/ui/dc.h"

class CZorGroup : public plat::ui::Static {
 public:
  plat::ui::win::BOOL PreCreateWindow(plat::ui::win::CREATESTRUCT& cs) override;
  void AddControl(plat::ui::Window* control) { m_controls.push_back(control); }
  void UncheckAll();
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  void Paint();
  std::wstring m_text;
  int m_unused = -1;
  bool m_clipChildren = true;
  std::vector<plat::ui::Window*> m_controls;
};

class CZorHyperlink : public plat::ui::Static {
 public:
  CZorHyperlink();
  void PreSubclassWindow() override;
  void SetText(const std::wstring& text);
  void SetLink(const std::wstring& link) { m_link = link; }
  const std::wstring& GetText() const { return m_text; }
  plat::ui::Size TextExtent() const { return plat::ui::Size{m_cx, m_cy}; }
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;
  void MeasureText();

  // What opens a link (default: the desktop's open); returns whether it opened. Only http,
  // https and mailto URLs and existing local files are passed to it.
  using Launcher = std::function<bool(const std::wstring&)>;
  static void SetLauncher(Launcher launcher);
  static bool IsOpenableLink(const std::wstring& link);

 private:
  void Paint();
  std::wstring m_text;
  std::wstring m_link;
  plat::ui::Font m_font;
  int m_cx = 0, m_cy = 0;
  bool m_bFontReady = false, m_bTracking = false, m_bMeasured = false;
  plat::ui::win::HCURSOR m_hand, m_arrow;
};

class CZorInfoList : public plat::ui::Window {
 public:
  CZorInfoList();
  void AddItem(const std::wstring& name, const std::wstring& value);
  void InsertItem(int position, const std::wstring& name);
  void SetItemText(int row, int column, const std::wstring& text);
  void FitNameColumn();
  void UpdateScrollBar();
  int GetTotalHeight();
  virtual void OnCreated();
  virtual int MeasureRow(const std::pair<std::wstring, std::wstring>& row, plat::ui::Dc* dc,
                         int nameWidth, int valueWidth);
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

  int ScrollPosition() const { return m_scroll; }
  int ScrollMaximum() const { return m_scrollMax; }
  bool IsScrollable() const { return m_scrollable; }
  int NameWidth() const { return m_nameWidth; }
  const std::vector<std::pair<std::wstring, std::wstring>>& Rows() const { return m_rows; }

 private:
  void Paint();
  void ScrollTo(int position);
  std::vector<std::pair<std::wstring, std::wstring>> m_rows;
  plat::ui::Font m_font;
  int m_nameWidth = 0;
  int m_contentHeight = 0;
  int m_scroll = 0;
  int m_scrollMax = 0;
  bool m_scrollable = false;
  bool m_updating = false;
};
