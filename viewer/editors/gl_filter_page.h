// The filter page of the window/level preset editor (template 516): the filter definition and
// the colour table a preset is shown with, or the standard sharpening instead of a filter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "viewer/core/trans_dialog.h"

class CImageFilterList;
class SPalette;

// The names of the colour tables of the colour-table manager, in its order (once its loading
// has ended).
class IColorTableNames {
 public:
  virtual std::vector<std::wstring> GetColorTableNames() = 0;

 protected:
  ~IColorTableNames() = default;
};

namespace gl_filter_page {
inline constexpr unsigned kTemplate = 516;
inline constexpr int kFilter = 1547;
inline constexpr int kColorTable = 1548;
inline constexpr int kSharpen = 1621;
inline constexpr int kCustomFilter = 1622;
}  // namespace gl_filter_page

class CGLEditFilterDlg : public CTransDialogEx {
  UI_DECLARE_DYNAMIC(CGLEditFilterDlg)
  UI_DECLARE_MESSAGE_MAP()
 public:
  // The definitions are loaded when the page is created (a CImageFilterList unless given).
  CGLEditFilterDlg(IColorTableNames* tables, std::unique_ptr<CImageFilterList> list = nullptr);
  ~CGLEditFilterDlg() override;

  static unsigned GetTemplateId() { return gl_filter_page::kTemplate; }
  // The page shows and writes into this preset (not owned).
  void SetPreset(SPalette* preset);

  plat::ui::win::BOOL OnInitDialog() override;
  void FillLists();
  void OnSharpen();
  void OnCustomFilter();
  void OnFilterChosen();
  void OnColorTableChosen();

  CImageFilterList& GetFilters() { return *m_filters; }

 private:
  IColorTableNames* m_tables;
  std::unique_ptr<CImageFilterList> m_filters;
  SPalette* m_preset = nullptr;
};
