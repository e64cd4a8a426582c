// The bookmark dialogs: "Manage Bookmark" lists the primary study's bookmarks (the user's own,
// or all with the check box), marks the one applied with "✓" and bold, applies one and deletes
// the user's own; "Bookmark Name" asks for the name of a new bookmark, refusing blank names.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/controls/wrappers.h"
#include "platform/ui/dc.h"
#include "viewer/ui/bookmark_launch.h"
#include "viewer/ui/dialog_bases.h"

// The base filter of the owner filter (the presentation-state INI filter); the default passes
// every bookmark.
class IBookmarkBaseFilter {
 public:
  virtual ~IBookmarkBaseFilter() = default;
  virtual bool Passes(IBookmark* bookmark) = 0;
};

// Passes a bookmark that passes the base filter and whose owner is the user (any case); a
// bookmark without an owner text is not the user's.
class BookmarkOwnerFilter {
 public:
  BookmarkOwnerFilter(std::wstring user, IBookmarkBaseFilter* base = nullptr)
      : m_user(std::move(user)), m_pBase(base) {}
  bool Passes(IBookmark* bookmark) const;

 private:
  std::wstring m_user;
  IBookmarkBaseFilter* m_pBase;
};

class CBookmarkDlg : public CZorDialogEx {
 public:
  static constexpr plat::ui::win::UINT kTemplateId = 44115;
  static constexpr int kListId = 1774;
  static constexpr int kDeleteId = 44121;
  static constexpr int kAllId = 43265;

  CBookmarkDlg(IBookmarkEnvelopeModel* study, IBookmarkApplier* applier, const std::wstring& user,
               plat::ui::Window* parent = nullptr, IBookmarkBaseFilter* baseFilter = nullptr);
  ~CBookmarkDlg() override;

  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;
  plat::ui::win::BOOL OnNotify(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override;
  plat::ui::win::BOOL OnCommand(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam) override;

  virtual void UpdateButtons();
  virtual void FillList();
  virtual bool IsAllBookmarksChecked();
  virtual int GetBookmarks(std::vector<IBookmark*>& list);
  void OnDelete();

  int GetHighlightedRow() const { return m_nHighlighted; }
  plat::ui::ListCtrl& GetList() { return m_list; }

 private:
  std::vector<IBookmark*> SelectedBookmarks();

  plat::ui::ListCtrl m_list;
  int m_nHighlighted = -1;
  plat::ui::Font m_boldFont;
  IBookmarkEnvelopeModel* m_pStudy;
  IBookmarkApplier* m_pApplier;
  std::wstring m_strUser;
  BookmarkOwnerFilter m_ownerFilter;
};

class CBookmarkNameDlg : public CZorDialogEx {
 public:
  static constexpr plat::ui::win::UINT kTemplateId = 44131;
  static constexpr int kNameId = 44132;

  explicit CBookmarkNameDlg(plat::ui::Window* parent = nullptr);
  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;
  virtual std::wstring GetName() const { return m_strName; }

  // The default name: two-digit year, month, day, hour, minute and second, then the last digit
  // of a running counter.
  static std::wstring DefaultName();

 private:
  std::wstring m_strName;
};
