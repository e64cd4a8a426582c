// The print-page editor's two small dialogs: the DICOM print dialog (printer, page range,
// copies, collate; the chosen printer remembered per user) and the printer-type question of a
// layout that has none.
#pragma once

#include <string>
#include <vector>

#include "viewer/dicom/dicom_print.h"
#include "viewer/ui/dialog_bases.h"

class CPPDoc;

// The user's preferences file: "User preferences/<account>/preferences.cfg" beside the
// program's folder (the account name as one safe path component); the folder is made when
// `create` is true. Tests may place it elsewhere (empty: back to the default).
std::wstring PPUserPreferencesPath(bool create);
void SetPPUserPreferencesPath(const std::wstring& path);

// The range check's message for n pages and the typed first and last page; empty when the
// range is valid (numbers below 1 are not refused here).
std::wstring PPPageRangeMessage(int pages, int first, int last);

class CPPDicomPrintDlg : public CZorDialogEx {
 public:
  static constexpr plat::ui::win::UINT kTemplateId = 612;
  enum : int {
    kPrinterList = 1678, kStatus = 1685, kWhere = 1686, kComment = 1687,
    kAll = 1679, kFrom = 1680, kCurrent = 1681, kFirstPage = 1688, kLastPage = 1256,
    kCopies = 1682, kCopiesSpin = 1264, kCollate = 1689, kCollatePicture = 1690,
  };

  CPPDicomPrintDlg(plat::ui::Window* parent, const std::vector<CDicomPrinterInfo>& printers,
                   CDicomPrintInfo& job, CPPDoc* doc);
  plat::ui::win::BOOL OnInitDialog() override;
  void OnOK() override;
  int GetSelectedIndex() const { return m_selected; }
  bool GetCollate() const { return m_collate; }

 protected:
  plat::ui::win::BOOL OnCommand(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam) override;
  plat::ui::win::BOOL OnNotify(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override;

 private:
  void SelectStoredPrinter();
  void OnPrinterSelected();
  void OnCopiesSpin(int delta);
  bool ReadPrintRange();
  bool ValidatePageRange(int first, int last);
  void StoreChosenPrinter();
  int GetInt(int id);
  void SetInt(int id, int value);

  const std::vector<CDicomPrinterInfo>& m_printers;
  CDicomPrintInfo& m_job;
  CPPDoc* m_doc;
  int m_selected = 0;
  bool m_collate = true;
};

// "Paper" (1) or "Film" (2) and whether the updated layout is saved; OK only after a choice.
class CPPPrinterTypeSelection : public CZorDialogEx {
 public:
  static constexpr plat::ui::win::UINT kTemplateId = 542;
  enum : int { kPaper = 1564, kFilm = 1565, kSave = 1625 };
  explicit CPPPrinterTypeSelection(plat::ui::Window* parent = nullptr);
  plat::ui::win::BOOL OnInitDialog() override;
  int GetPrinterType() const { return m_type; }
  bool GetSaveFlag() const { return m_save; }

 protected:
  plat::ui::win::BOOL OnCommand(plat::ui::win::WPARAM wParam, plat::ui::win::LPARAM lParam) override;

 private:
  int m_type = 0;
  bool m_save = true;
};
