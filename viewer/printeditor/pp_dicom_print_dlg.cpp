/*
 * Runs two dialogs, one for the settings of a DICOM print job and one for choosing between paper
 * and film. The print dialog fills its controls from the printer list and the document, and writes
 * page range and copies into the caller's job only on OK. The last printer chosen is kept by name
 * in the user's preferences file, read when the dialog opens and written when it is accepted. The
 * type dialog just keeps its answers in members.
 */
#include "viewer/printeditor/pp_dicom_print_dlg.h"

#include <cwctype>
#include <filesystem>

#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/safe_name.h"
#include "platform/base/sysinfo.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_box.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/control_section.h"
#include "viewer/printeditor/pp_doc.h"
#include "viewer/printeditor/pp_print.h"

namespace ui = plat::ui;
namespace w = plat::ui::win;

namespace {

// While this is empty, the path is derived from the program folder and the user name.
std::wstring g_preferencesPath;

// Compares character by character, so names of different length can never match.
bool SameNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

constexpr const wchar_t* kSection = L"DICOM print";
constexpr const wchar_t* kKey = L"SelectedPrinter";

}  // namespace

std::wstring PPUserPreferencesPath(bool create) {
  std::filesystem::path file;
  if (!g_preferencesPath.empty()) {
    file = g_preferencesPath;
  } else {
    const std::filesystem::path program = plat::ProgramDir();
    // The user name becomes a folder name, so characters that a file name cannot hold are escaped
    // first.
    file = program.parent_path() / L"User preferences" / plat::EscapeFileName(plat::UserName()) /
           L"preferences.cfg";
  }
  if (create) {
    // A failure here is not reported; it shows up only when the file is saved.
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
  }
  return file.wstring();
}

void SetPPUserPreferencesPath(const std::wstring& path) { g_preferencesPath = path; }

// Returns an empty text for a valid range. The range test and the order test are separate and can
// both speak: with 5 pages, from 7 to 6 gives the "out of range" sentence, then the "Also" line,
// then "Please correct."
std::wstring PPPageRangeMessage(int n, int f, int l) {
  std::wstring text;
  if (f > n && l > n)
    text = plat::Format(L"The 'From' and 'To' values are out of range (there are %d pages only).", n);
  else if (f > n)
    text = plat::Format(L"The 'From' value is out of range (there are %d pages only).", n);
  else if (l > n)
    text = plat::Format(L"The 'To' value is out of range (there are %d pages only).", n);
  if (l < f) {
    if (!text.empty())
      text += L"\nAlso, the From value is greater than To.";
    else
      text = L"The 'From' value cant be greater than 'To'.";
  }
  if (!text.empty()) text += L"\nPlease correct.";
  return text;
}

// ---- CPPDicomPrintDlg

CPPDicomPrintDlg::CPPDicomPrintDlg(ui::Window* parent, const std::vector<CDicomPrinterInfo>& printers,
                                   CDicomPrintInfo& job, CPPDoc* doc)
    : CZorDialogEx(kTemplateId, parent), m_printers(printers), m_job(job), m_doc(doc) {
  PPKeepResourcesLinked();
}

// Empty, non-numeric and too large input all give 0, the latter two through the exceptions of
// std::stoi. Leading digits are enough: "12abc" reads as 12.
int CPPDicomPrintDlg::GetInt(int id) {
  const std::wstring text = ui::GetWindowText(ui::GetDlgItem(m_hWnd, id));
  try {
    return text.empty() ? 0 : std::stoi(text);
  } catch (...) {
    return 0;
  }
}

void CPPDicomPrintDlg::SetInt(int id, int value) {
  ui::SetWindowText(ui::GetDlgItem(m_hWnd, id), std::to_wstring(value).c_str());
}

w::BOOL CPPDicomPrintDlg::OnInitDialog() {
  CZorDialogEx::OnInitDialog();
  const ui::Hwnd list = ui::GetDlgItem(m_hWnd, kPrinterList);
  if (!m_printers.empty()) {
    // The index in the combo box is later used as the index into m_printers, so the entries have
    // to stay in this order.
    for (const CDicomPrinterInfo& p : m_printers)
      ui::SendMessage(list, w::CB_ADDSTRING, 0, reinterpret_cast<w::LPARAM>(p.name.c_str()));
    SelectStoredPrinter();
    // Selecting an entry by message sends no notification, so the details are filled in by hand.
    OnPrinterSelected();
  }
  if (m_printers.size() < 2) ui::EnableWindow(list, w::FALSE);
  ui::SendMessage(ui::GetDlgItem(m_hWnd, kCollate), w::BM_SETCHECK, w::BST_CHECKED, 0);
  ui::EnableWindow(ui::GetDlgItem(m_hWnd, kCollate), w::FALSE);
  ui::EnableWindow(ui::GetDlgItem(m_hWnd, kCopies), w::FALSE);
  ui::EnableWindow(ui::GetDlgItem(m_hWnd, kCopiesSpin), w::FALSE);
  SetInt(kFirstPage, 1);
  if (m_doc) SetInt(kLastPage, m_doc->LastPageIndex());
  // Set after the page fields are filled, so the dialog opens on "all" whatever their change
  // notifications did.
  ui::CheckRadioButton(m_hWnd, kAll, kCurrent, kAll);
  // The current page counts from 0 and page numbers from 1: with a last page of 5, index 4 is
  // still printable and index 5 is not.
  if (m_doc && m_doc->GetCurrentPage() >= m_doc->LastPageIndex())
    ui::EnableWindow(ui::GetDlgItem(m_hWnd, kCurrent), w::FALSE);
  return w::TRUE;
}

void CPPDicomPrintDlg::SelectStoredPrinter() {
  const ui::Hwnd list = ui::GetDlgItem(m_hWnd, kPrinterList);
  // The first printer is chosen up front, so it stays selected if the file, the key or the stored
  // printer is missing.
  ui::SendMessage(list, w::CB_SETCURSEL, 0, 0);
  CBasicConfigFileLoader file;
  std::wstring stored;
  if (file.LoadControlFile(PPUserPreferencesPath(false), false, true))
    if (CBasicControlSection* section = file.FindSection(kSection))
      stored = section->GetData(kKey, L"");
  if (stored.empty()) return;
  for (std::size_t i = 0; i < m_printers.size(); ++i)
    if (SameNoCase(m_printers[i].name, stored)) {
      ui::SendMessage(list, w::CB_SETCURSEL, static_cast<w::WPARAM>(i), 0);
      return;
    }
}

void CPPDicomPrintDlg::OnPrinterSelected() {
  const auto index = static_cast<int>(
      ui::SendMessage(ui::GetDlgItem(m_hWnd, kPrinterList), w::CB_GETCURSEL, 0, 0));
  // The combo box reports -1 when nothing is selected. Details and m_selected then keep their last
  // values.
  if (index < 0 || index >= static_cast<int>(m_printers.size())) return;
  const CDicomPrinterInfo& p = m_printers[static_cast<std::size_t>(index)];
  ui::SetWindowText(ui::GetDlgItem(m_hWnd, kStatus), p.status.c_str());
  ui::SetWindowText(ui::GetDlgItem(m_hWnd, kWhere), p.location.c_str());
  ui::SetWindowText(ui::GetDlgItem(m_hWnd, kComment), p.comment.c_str());
  SetInt(kCopies, p.copies);
  m_selected = index;
}

// The arrows work against the sign: -1 turns 3 copies into 4, and +1 turns 3 into 2 but is refused
// at 1.
void CPPDicomPrintDlg::OnCopiesSpin(int delta) {
  const int copies = GetInt(kCopies);
  // The up arrow reports -1: a step down from below 2 is refused.
  if (delta > 0 && copies < 2) return;
  SetInt(kCopies, copies - delta);
}

bool CPPDicomPrintDlg::ValidatePageRange(int first, int last) {
  // Without a document the page count is taken as 0, so any positive page number is out of range.
  const std::wstring text = PPPageRangeMessage(m_doc ? m_doc->LastPageIndex() : 0, first, last);
  if (text.empty()) return true;
  TransMessageBoxEx(m_hWnd, text.c_str(), L"Error", w::MB_OK | w::MB_ICONEXCLAMATION, 1);
  return false;
}

// Returns false only for a typed range that fails validation, and the job is then unchanged.
// Without a document it succeeds and leaves the job's range as it was.
bool CPPDicomPrintDlg::ReadPrintRange() {
  if (!m_doc) return true;
  if (ui::IsDlgButtonChecked(m_hWnd, kAll) == w::BST_CHECKED) {
    m_job.firstPage = 1;
    m_job.lastPage = m_doc->LastPageIndex();
    return true;
  }
  if (ui::IsDlgButtonChecked(m_hWnd, kCurrent) == w::BST_CHECKED) {
    // The page index counts from 0, the job's page numbers from 1.
    m_job.firstPage = m_job.lastPage = m_doc->GetCurrentPage() + 1;
    return true;
  }
  if (ui::IsDlgButtonChecked(m_hWnd, kFrom) == w::BST_CHECKED) {
    const int first = GetInt(kFirstPage), last = GetInt(kLastPage);
    if (!ValidatePageRange(first, last)) return false;
    m_job.firstPage = first;
    m_job.lastPage = last;
  }
  return true;
}

void CPPDicomPrintDlg::StoreChosenPrinter() {
  if (m_selected < 0 || m_selected >= static_cast<int>(m_printers.size())) return;
  const std::wstring path = PPUserPreferencesPath(true);
  CBasicConfigFileLoader file;
  // The existing file is loaded first, so that its other sections and entries survive the save.
  // The result is ignored because a missing file simply means starting with an empty one.
  file.LoadControlFile(path, false, true);
  CBasicControlSection* section = file.FindSection(kSection);
  if (!section) section = file.AddSection(kSection);
  if (!section) return;
  section->AddEntry(kKey, m_printers[static_cast<std::size_t>(m_selected)].name);
  file.Save(path, true);  // a file that cannot be written loses only the remembered name
}

void CPPDicomPrintDlg::OnOK() {
  // Comes first, so a bad range keeps the dialog open with copies and stored printer untouched.
  if (!ReadPrintRange()) return;
  m_collate = ui::IsDlgButtonChecked(m_hWnd, kCollate) == w::BST_CHECKED;
  const int copies = GetInt(kCopies);
  // An empty or unreadable field reads as 0 and becomes one copy.
  m_job.printer.copies = copies <= 0 ? 1 : copies;
  StoreChosenPrinter();
  EndDialog(w::IDOK);
}

w::BOOL CPPDicomPrintDlg::OnCommand(w::WPARAM wParam, w::LPARAM lParam) {
  const int id = w::LOWORD(wParam), code = w::HIWORD(wParam);
  if (id == kPrinterList && code == w::CBN_SELENDOK) {
    OnPrinterSelected();
    return w::TRUE;
  }
  if ((id == kFirstPage || id == kLastPage) && code == w::EN_CHANGE) {
    // The fields also change when the code fills them. Only a change in the field that has the
    // focus, as when the user types, switches the choice to the typed range.
    if (ui::GetFocus() == ui::GetDlgItem(m_hWnd, id))
      ui::CheckRadioButton(m_hWnd, kAll, kCurrent, kFrom);
    return w::TRUE;
  }
  return CZorDialogEx::OnCommand(wParam, lParam);
}

w::BOOL CPPDicomPrintDlg::OnNotify(w::WPARAM wParam, w::LPARAM lParam, w::LRESULT* pResult) {
  auto* hdr = reinterpret_cast<w::NMHDR*>(lParam);
  if (hdr && static_cast<int>(hdr->idFrom) == kCopiesSpin && hdr->code == w::UDN_DELTAPOS) {
    OnCopiesSpin(reinterpret_cast<w::NMUPDOWN*>(lParam)->iDelta);
    // A nonzero result stops the spin control from moving its own position; OnCopiesSpin has
    // already updated the field.
    if (pResult) *pResult = 1;
    return w::TRUE;
  }
  return CZorDialogEx::OnNotify(wParam, lParam, pResult);
}

// ---- CPPPrinterTypeSelection

CPPPrinterTypeSelection::CPPPrinterTypeSelection(ui::Window* parent)
    : CZorDialogEx(kTemplateId, parent) {
  PPKeepResourcesLinked();
}

w::BOOL CPPPrinterTypeSelection::OnInitDialog() {
  CZorDialogEx::OnInitDialog();
  // OK stays disabled until paper or film is clicked, so the dialog cannot be confirmed without a
  // type.
  ui::EnableWindow(ui::GetDlgItem(m_hWnd, w::IDOK), w::FALSE);
  ui::SendMessage(ui::GetDlgItem(m_hWnd, kSave), w::BM_SETCHECK, w::BST_CHECKED, 0);
  m_save = true;
  return w::TRUE;
}

w::BOOL CPPPrinterTypeSelection::OnCommand(w::WPARAM wParam, w::LPARAM lParam) {
  const int id = w::LOWORD(wParam);
  if (w::HIWORD(wParam) == w::BN_CLICKED && (id == kPaper || id == kFilm)) {
    // 1 stands for paper and 2 for film.
    m_type = id == kPaper ? 1 : 2;
    ui::EnableWindow(ui::GetDlgItem(m_hWnd, w::IDOK), w::TRUE);
    return w::TRUE;
  }
  if (w::HIWORD(wParam) == w::BN_CLICKED && id == kSave) {
    m_save = ui::IsDlgButtonChecked(m_hWnd, kSave) == w::BST_CHECKED;
    return w::TRUE;
  }
  return CZorDialogEx::OnCommand(wParam, lParam);
}
