// The editors of the filter definitions: one dialog per filter kind (radius, N/M/A, name only),
// the choice of an editor for a definition, and the new-filter dialog.
#pragma once

#include <memory>
#include <string>

#include "viewer/core/trans_dialog.h"

class CImageFilter;
class CFilterModel;
class CFilterSizeParameter;
class CFilterDifference;

// What an editor's Try works through (the filters list dialog): applying the edited
// definition to the active image and undoing the last filter of that image.
class IFilterEditorHost {
 public:
  virtual void ApplyToActiveImage(const CImageFilter& definition) = 0;
  virtual void OnUndoLast() = 0;

 protected:
  ~IFilterEditorHost() = default;
};

// Template and control ids.
namespace filter_dlg {
inline constexpr unsigned kSlidingAverageTemplate = 253;
inline constexpr unsigned kUnsharpMaskTemplate = 1804;
inline constexpr unsigned kMedianTemplate = 1805;  // also Minimum and Maximum
inline constexpr unsigned kGaussSmoothTemplate = 1806;
inline constexpr unsigned kGaussEnhanceTemplate = 1807;
inline constexpr unsigned kKernelTemplate = 1812;
inline constexpr unsigned kNewFilterTemplate = 257;
inline constexpr int kTry = 4;
inline constexpr int kRadius = 1217;
inline constexpr int kName = 1218;
inline constexpr int kN = 1219;
inline constexpr int kA = 1220;
inline constexpr int kM = 1221;
inline constexpr int kFilterType = 1227;
inline constexpr int kFilterName = 1229;
}  // namespace filter_dlg

// The texts of the editors (string ids of resources/en/viewer_editors.rc).
namespace editor_text {
inline constexpr unsigned kEditMinimum = 47300;
inline constexpr unsigned kEditMaximum = 47301;
inline constexpr unsigned kEditFilterName = 47302;
inline constexpr unsigned kTry = 47303;
inline constexpr unsigned kRestore = 47304;
inline constexpr unsigned kNewFilter = 47305;
}  // namespace editor_text

// Links the editors' English resources into the program.
void EnsureEditorResources();
// A translated text of the editors.
std::wstring EditorText(unsigned id);

// Numbers in the editors' fields, read and written in the C locale: integers below 1 (and
// fields that hold none) read as 1; a decimal number of no bound, 0 for text that is none.
int ReadPositiveInteger(const std::wstring& text);
double ReadDecimal(const std::wstring& text);
// The number the text starts with (after blanks, as "%lf" reads it); false when it starts
// with none.
bool ReadNumber(const std::wstring& text, double& value);
std::wstring FormatDecimal2(double value);  // "%.2f"

class CFilterEditDlg : public CTransDialogEx {
  UI_DECLARE_DYNAMIC(CFilterEditDlg)
  UI_DECLARE_MESSAGE_MAP()
 public:
  // Keeps a copy of the definition to restore on Cancel.
  CFilterEditDlg(unsigned templateId, plat::ui::Window* parent, IFilterEditorHost* host,
                 CImageFilter& definition);
  ~CFilterEditDlg() override;

  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnTry();

  // Called after the controls are filled.
  virtual void AfterLoadControls() {}
  // Controls to definition, definition to controls.
  virtual void StoreControls() = 0;
  virtual void LoadControls() = 0;

  bool IsTried() const { return m_tried; }
  CImageFilter& GetDefinition() { return m_definition; }
  unsigned GetTemplateId() const { return m_templateId; }

 protected:
  void LoadName();
  void StoreName();
  std::wstring FieldText(int id) const;
  void SetFieldText(int id, const std::wstring& text);

  CImageFilter& m_definition;
  std::unique_ptr<CImageFilter> m_backup;
  IFilterEditorHost* m_host;
  bool m_tried = false;
};

// Name and Radius (sliding average, median, minimum, maximum, Gauss smoothing).
class CFilterEditDlg_Radius : public CFilterEditDlg {
 public:
  CFilterEditDlg_Radius(unsigned templateId, unsigned captionId, plat::ui::Window* parent,
                        IFilterEditorHost* host, CImageFilter& definition,
                        CFilterSizeParameter& model);
  void LoadControls() override;
  void StoreControls() override;

 private:
  CFilterSizeParameter& m_model;
  unsigned m_captionId;  // 0: the template's caption
};

class CFilterEditDlg_SlidingAverage : public CFilterEditDlg_Radius {
 public:
  CFilterEditDlg_SlidingAverage(plat::ui::Window* parent, IFilterEditorHost* host,
                                CImageFilter& definition, CFilterSizeParameter& model)
      : CFilterEditDlg_Radius(filter_dlg::kSlidingAverageTemplate, 0, parent, host, definition,
                              model) {}
};
class CFilterEditDlg_Median : public CFilterEditDlg_Radius {
 public:
  CFilterEditDlg_Median(plat::ui::Window* parent, IFilterEditorHost* host,
                        CImageFilter& definition, CFilterSizeParameter& model)
      : CFilterEditDlg_Radius(filter_dlg::kMedianTemplate, 0, parent, host, definition, model) {}
};
class CFilterEditDlg_Minimum : public CFilterEditDlg_Radius {
 public:
  CFilterEditDlg_Minimum(plat::ui::Window* parent, IFilterEditorHost* host,
                         CImageFilter& definition, CFilterSizeParameter& model)
      : CFilterEditDlg_Radius(filter_dlg::kMedianTemplate, editor_text::kEditMinimum, parent,
                              host, definition, model) {}
};
class CFilterEditDlg_Maximum : public CFilterEditDlg_Radius {
 public:
  CFilterEditDlg_Maximum(plat::ui::Window* parent, IFilterEditorHost* host,
                         CImageFilter& definition, CFilterSizeParameter& model)
      : CFilterEditDlg_Radius(filter_dlg::kMedianTemplate, editor_text::kEditMaximum, parent,
                              host, definition, model) {}
};
class CFilterEditDlg_GaussSmooth : public CFilterEditDlg_Radius {
 public:
  CFilterEditDlg_GaussSmooth(plat::ui::Window* parent, IFilterEditorHost* host,
                             CImageFilter& definition, CFilterSizeParameter& model)
      : CFilterEditDlg_Radius(filter_dlg::kGaussSmoothTemplate, 0, parent, host, definition,
                              model) {}
};

// Name, N, M and A (unsharp mask, Gauss enhancement).
class CFilterEditDlg_Difference : public CFilterEditDlg {
 public:
  CFilterEditDlg_Difference(unsigned templateId, plat::ui::Window* parent,
                            IFilterEditorHost* host, CImageFilter& definition,
                            CFilterDifference& model);
  void LoadControls() override;
  void StoreControls() override;

 private:
  CFilterDifference& m_model;
};

class CFilterEditDlg_UnsharpMask : public CFilterEditDlg_Difference {
 public:
  CFilterEditDlg_UnsharpMask(plat::ui::Window* parent, IFilterEditorHost* host,
                             CImageFilter& definition, CFilterDifference& model)
      : CFilterEditDlg_Difference(filter_dlg::kUnsharpMaskTemplate, parent, host, definition,
                                  model) {}
};
class CFilterEditDlg_GaussEnhance : public CFilterEditDlg_Difference {
 public:
  CFilterEditDlg_GaussEnhance(plat::ui::Window* parent, IFilterEditorHost* host,
                              CImageFilter& definition, CFilterDifference& model)
      : CFilterEditDlg_Difference(filter_dlg::kGaussEnhanceTemplate, parent, host, definition,
                                  model) {}
};

// The name only (the fixed kernels, types 8 to 12).
class CFilterEditDlg_Kernel : public CFilterEditDlg {
 public:
  CFilterEditDlg_Kernel(plat::ui::Window* parent, IFilterEditorHost* host,
                        CImageFilter& definition)
      : CFilterEditDlg(filter_dlg::kKernelTemplate, parent, host, definition) {}
  void LoadControls() override;
  void StoreControls() override;
};

// The editor of a definition by its model's type: 1 to 7 their own kinds, 8 to 12 the
// name-only editor; none for other types, a definition without a model or a model of
// another class than its type names.
std::unique_ptr<CFilterEditDlg> CreateFilterEditor(plat::ui::Window* parent,
                                                   IFilterEditorHost* host,
                                                   CImageFilter& definition);

class CNewFilterTypeDlg : public CTransDialogEx {
  UI_DECLARE_DYNAMIC(CNewFilterTypeDlg)
 public:
  explicit CNewFilterTypeDlg(plat::ui::Window* parent = nullptr);
  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;

  int m_type = 1;
  std::wstring m_name;
};
