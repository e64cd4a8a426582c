/*
 * Provides the dialogs that edit an image filter's name and parameters, the factory that picks the
 * dialog for a filter, and the dialog that asks for a new filter's type and name. The base dialog
 * runs the common course: it loads the controls when it opens, and on Try or OK the derived class
 * stores them into the filter definition. A trial on the active image is undone through the host
 * before the dialog closes, whichever way it ends. The number readers turn whatever was typed into
 * a usable value instead of reporting an error.
 */
#include "viewer/editors/filter_editors.h"

#include <charconv>
#include <cstddef>
#include <string>

#include "platform/base/charset.h"
#include "platform/ui/controls/wrappers.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_engine.h"
#include "viewer/editors/wait_cursor.h"
#include "viewer/imaging/image_filters.h"
#include "viewer/model/image_filter_list.h"
#include "viewer/model/number_text.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

const unsigned char* ViewerEditorsResourcePack(std::size_t* size);

void EnsureEditorResources() {
  // The static makes the call happen once, and the reference to the function makes the linker
  // bring in the object that defines it.
  static const bool linked = (ViewerEditorsResourcePack(nullptr), true);
  (void)linked;
}

std::wstring EditorText(unsigned id) {
  EnsureEditorResources();
  return CTransEngine::GetInstance()->LoadString(id);
}

namespace {

std::string Narrow(const std::wstring& text) {
  std::string out;
  // Characters outside ASCII become 0x7F, which ends a number. Plain truncation could make digits
  // of them: U+0131 would turn into "1".
  for (wchar_t c : text) out += (c > 0 && c < 128) ? static_cast<char>(c) : '\x7f';
  return out;
}

std::string TrimBlanks(const std::string& s) {
  std::size_t first = 0, last = s.size();
  while (first < last && (s[first] == ' ' || s[first] == '\t')) ++first;
  while (last > first && (s[last - 1] == ' ' || s[last - 1] == '\t')) --last;
  return s.substr(first, last - first);
}

}  // namespace

// Gives a value from 1 to 0x7fffffff for any text. "12 px" gives 12 because parsing stops at the
// first non-digit, "abc", "-5" and an empty text give 1, and "3000000000" gives 0x7fffffff.
int ReadPositiveInteger(const std::wstring& text) {
  const std::string s = TrimBlanks(Narrow(text));
  const char* begin = s.c_str();
  // std::from_chars accepts a minus sign but no plus sign.
  if (*begin == '+') ++begin;
  long long value = 0;
  const auto result = std::from_chars(begin, s.c_str() + s.size(), value);
  // The value is not set when the number overflows long long, so the sign in the text decides
  // between the two limits.
  if (result.ec == std::errc::result_out_of_range) return *begin == '-' ? 1 : 0x7fffffff;
  if (result.ec != std::errc() || value < 1) return 1;
  return value > 0x7fffffff ? 0x7fffffff : static_cast<int>(value);
}

bool ReadNumber(const std::wstring& text, double& value) {
  const wchar_t* at = text.c_str();
  return ReadDouble(at, value);
}

// Text that cannot be read as a number gives 0.0.
double ReadDecimal(const std::wstring& text) {
  double value = 0;
  return ReadNumber(text, value) ? value : 0.0;
}

std::wstring FormatDecimal2(double value) { return FormatFixed(value, 2); }

// ---- the editor base

UI_IMPLEMENT_DYNAMIC(CFilterEditDlg, CTransDialogEx)

const ui::MessageMap& CFilterEditDlg::GetThisMessageMap() {
  static const auto map = ui::MessageMap::Of<CFilterEditDlg, CTransDialogEx>({
      ui::OnCommand(filter_dlg::kTry, &CFilterEditDlg::OnTry),
  });
  return map;
}

// The backup is copied before any control can be stored, so OnCancel can put back the state from
// before the dialog.
CFilterEditDlg::CFilterEditDlg(unsigned templateId, ui::Window* parent, IFilterEditorHost* host,
                               CImageFilter& definition)
    : CTransDialogEx(templateId, parent),
      m_definition(definition),
      m_backup(std::make_unique<CImageFilter>(definition)),
      m_host(host) {
  EnsureEditorResources();
}

CFilterEditDlg::~CFilterEditDlg() = default;

// The base class runs first so that the controls exist when the derived class fills them.
win::BOOL CFilterEditDlg::OnInitDialog() {
  CTransDialogEx::OnInitDialog();
  LoadControls();
  AfterLoadControls();
  return win::TRUE;
}

// Works as a switch: the first press applies the current fields and relabels the button as
// Restore, the second undoes that on the image and brings back the Try label. The second press
// leaves the fields and the stored definition as they are.
void CFilterEditDlg::OnTry() {
  const CWaitCursorScope wait;
  ui::Window* button = GetDlgItem(filter_dlg::kTry);
  if (!m_tried) {
    m_tried = true;
    if (button) button->SetWindowText(EditorText(editor_text::kRestore).c_str());
    // Has to come before the host call, which is given the definition and not the fields.
    StoreControls();
    if (m_host) m_host->ApplyToActiveImage(m_definition);
  } else {
    m_tried = false;
    if (m_host) m_host->OnUndoLast();
    if (button) button->SetWindowText(EditorText(editor_text::kTry).c_str());
  }
}

void CFilterEditDlg::OnOK() {
  StoreControls();
  // Takes the trial off the image and keeps the edited definition. Applying the filter for good is
  // not done here.
  if (m_tried && m_host) m_host->OnUndoLast();
  m_tried = false;
  EndDialog(win::IDOK);
}

void CFilterEditDlg::OnCancel() {
  // A trial has already stored the fields into the definition, so undoing the image alone would
  // not be enough.
  m_definition = *m_backup;
  if (m_tried && m_host) m_host->OnUndoLast();
  m_tried = false;
  EndDialog(win::IDCANCEL);
}

std::wstring CFilterEditDlg::FieldText(int id) const {
  ui::Window* field = GetDlgItem(id);
  return field ? field->GetWindowText() : std::wstring();
}

void CFilterEditDlg::SetFieldText(int id, const std::wstring& text) {
  if (ui::Window* field = GetDlgItem(id)) field->SetWindowText(text.c_str());
}

void CFilterEditDlg::LoadName() { SetFieldText(filter_dlg::kName, m_definition.m_name); }

void CFilterEditDlg::StoreName() { m_definition.m_name = FieldText(filter_dlg::kName); }

// ---- the kinds

CFilterEditDlg_Radius::CFilterEditDlg_Radius(unsigned templateId, unsigned captionId,
                                             ui::Window* parent, IFilterEditorHost* host,
                                             CImageFilter& definition,
                                             CFilterSizeParameter& model)
    : CFilterEditDlg(templateId, parent, host, definition), m_model(model), m_captionId(captionId) {}

void CFilterEditDlg_Radius::LoadControls() {
  LoadName();
  SetFieldText(filter_dlg::kRadius, std::to_wstring(m_model.GetSize()));
  // A caption id of 0 keeps the title from the dialog template.
  if (m_captionId != 0) SetWindowText(EditorText(m_captionId).c_str());
}

void CFilterEditDlg_Radius::StoreControls() {
  StoreName();
  // The reader never gives less than 1, so neither zero nor a negative size reaches the model.
  m_model.SetSize(ReadPositiveInteger(FieldText(filter_dlg::kRadius)));
}

CFilterEditDlg_Difference::CFilterEditDlg_Difference(unsigned templateId, ui::Window* parent,
                                                     IFilterEditorHost* host,
                                                     CImageFilter& definition,
                                                     CFilterDifference& model)
    : CFilterEditDlg(templateId, parent, host, definition), m_model(model) {}

void CFilterEditDlg_Difference::LoadControls() {
  LoadName();
  SetFieldText(filter_dlg::kN, std::to_wstring(m_model.GetSmallSize()));
  SetFieldText(filter_dlg::kM, std::to_wstring(m_model.GetLargeSize()));
  SetFieldText(filter_dlg::kA, FormatDecimal2(m_model.GetFactor()));
}

// Reads the same three fields that LoadControls fills: N is the small size, M the large size and A
// the factor.
void CFilterEditDlg_Difference::StoreControls() {
  StoreName();
  m_model.SetSmallSize(ReadPositiveInteger(FieldText(filter_dlg::kN)));
  m_model.SetLargeSize(ReadPositiveInteger(FieldText(filter_dlg::kM)));
  m_model.SetFactor(ReadDecimal(FieldText(filter_dlg::kA)));
}

// Just the name can be edited for these filters, so no model is passed in and the title comes from
// a fixed text.
void CFilterEditDlg_Kernel::LoadControls() {
  LoadName();
  SetWindowText(EditorText(editor_text::kEditFilterName).c_str());
}

void CFilterEditDlg_Kernel::StoreControls() { StoreName(); }

// Gives null when the definition has no filter, when the type number and the model's class
// disagree, or when the type has no editor. Types 13 to 28 fall in the last group although
// CNewFilterTypeDlg offers them, so callers must expect null.
std::unique_ptr<CFilterEditDlg> CreateFilterEditor(ui::Window* parent, IFilterEditorHost* host,
                                                   CImageFilter& definition) {
  CFilterModel* model = definition.m_filter.get();
  if (!model) return nullptr;
  const int type = model->GetType();
  // These pointers are dereferenced in the cases below without a check of their own. That relies
  // on each class tested there also deriving from the matching parameter class.
  auto* size = dynamic_cast<CFilterSizeParameter*>(model);
  auto* difference = dynamic_cast<CFilterDifference*>(model);
  switch (type) {
    case 1:
      if (dynamic_cast<CFilterSlidingAverage*>(model))
        return std::make_unique<CFilterEditDlg_SlidingAverage>(parent, host, definition, *size);
      break;
    case 2:
      if (dynamic_cast<CFilterSharpen*>(model))
        return std::make_unique<CFilterEditDlg_UnsharpMask>(parent, host, definition, *difference);
      break;
    case 3:
      if (dynamic_cast<CFilterMedian*>(model))
        return std::make_unique<CFilterEditDlg_Median>(parent, host, definition, *size);
      break;
    case 4:
      if (dynamic_cast<CFilterGSmooth*>(model))
        return std::make_unique<CFilterEditDlg_GaussSmooth>(parent, host, definition, *size);
      break;
    case 5:
      if (dynamic_cast<CFilterGEnhance*>(model))
        return std::make_unique<CFilterEditDlg_GaussEnhance>(parent, host, definition, *difference);
      break;
    case 6:
      if (dynamic_cast<CFilterMinimum*>(model))
        return std::make_unique<CFilterEditDlg_Minimum>(parent, host, definition, *size);
      break;
    case 7:
      if (dynamic_cast<CFilterMaximum*>(model))
        return std::make_unique<CFilterEditDlg_Maximum>(parent, host, definition, *size);
      break;
    // No class check is needed here, as the kernel dialog takes nothing but the definition.
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
      return std::make_unique<CFilterEditDlg_Kernel>(parent, host, definition);
    default:
      break;
  }
  return nullptr;
}

// ---- the new-filter dialog

UI_IMPLEMENT_DYNAMIC(CNewFilterTypeDlg, CTransDialogEx)

CNewFilterTypeDlg::CNewFilterTypeDlg(ui::Window* parent)
    : CTransDialogEx(filter_dlg::kNewFilterTemplate, parent),
      m_name(EditorText(editor_text::kNewFilter)) {}

win::BOOL CNewFilterTypeDlg::OnInitDialog() {
  CTransDialogEx::OnInitDialog();
  if (ui::Window* combo = GetDlgItem(filter_dlg::kFilterType)) {
    // The position in the list stands for the type, position 0 being type 1. The names must
    // therefore stay in the order they are added, and a combo box that sorts its entries would
    // break the link.
    for (int type = 1; type <= 28; ++type) {
      const std::wstring name = GetFilterDisplayName(type);
      combo->SendMessage(win::CB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(name.c_str()));
    }
    combo->SendMessage(win::CB_SETCURSEL, static_cast<win::WPARAM>(m_type - 1));
  }
  if (ui::Window* field = GetDlgItem(filter_dlg::kFilterName)) field->SetWindowText(m_name.c_str());
  return win::TRUE;
}

void CNewFilterTypeDlg::OnOK() {
  if (ui::Window* combo = GetDlgItem(filter_dlg::kFilterType)) {
    const int selected = static_cast<int>(combo->SendMessage(win::CB_GETCURSEL));
    // CB_GETCURSEL gives -1 when nothing is selected, and then the earlier type stays. Position 4
    // gives type 5.
    if (selected >= 0) m_type = selected + 1;
  }
  if (ui::Window* field = GetDlgItem(filter_dlg::kFilterName)) m_name = field->GetWindowText();
  EndDialog(win::IDOK);
}
