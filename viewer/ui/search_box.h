// CZorSearchBox: a drop-down combo box for quick searches. Its edit field shows a cue text
// until the user types; every keystroke refills the list with the entries that have a word (or,
// for entries of two words or more, a whole text) beginning with the typed text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/wrappers.h"
#include "viewer/ui/auto_complete.h"
#include "viewer/ui/list_controls.h"

class CZorSearchEdit : public plat::ui::Edit {
 public:
  explicit CZorSearchEdit(std::wstring cue) : m_strCue(std::move(cue)) {}
  void PreSubclassWindow() override;
  // Shows the cue again when the field is empty.
  void RestoreCueText();
  bool IsCueShown() const { return m_bCueShown; }
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  std::wstring m_strCue;
  bool m_bCueShown = false;
};

class CZorSearchBox : public CZorComboBox {
 public:
  explicit CZorSearchBox(const std::wstring& cue);
  ~CZorSearchBox() override;

  // Indexes the entries after those given before (the box keeps its own copies).
  void SetEntries(const std::vector<std::wstring>& entries);
  void RestoreCueText();
  int SetCurSel(int index);
  CZorSearchEdit* GetEdit() const { return m_pEdit.get(); }

  void OnPaint() override;
  plat::ui::win::BOOL OnChildNotify(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam,
                                    plat::ui::win::LRESULT* pResult) override;
  plat::ui::win::LRESULT WindowProc(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                                    plat::ui::win::LPARAM lParam) override;

 private:
  // The reflected CBN_EDITUPDATE; FALSE, so that the parent is told as well.
  plat::ui::win::BOOL OnEditUpdate();
  void PassToParent(plat::ui::win::UINT code);

  std::unique_ptr<CZorSearchEdit> m_pEdit;
  bool m_bFirstKeystroke = true;
  std::wstring m_strText;
  CSearchIndex m_index;
};
