// The print and print-setup dialog over the print dialog's record (framework/print.h): the
// configured printers, range, copies and collation, orientation and paper.
#pragma once

#include "platform/ui/framework/print.h"

namespace plat::ui {

namespace win {
// Control ids of the print dialog.
inline constexpr int IDC_PRINT_PRINTER = 0x0470;  // the printers
inline constexpr int IDC_PRINT_ALL = 0x0420;
inline constexpr int IDC_PRINT_SELECTION = 0x0421;
inline constexpr int IDC_PRINT_PAGES = 0x0422;
inline constexpr int IDC_PRINT_FROM = 0x0480;
inline constexpr int IDC_PRINT_TO = 0x0481;
inline constexpr int IDC_PRINT_COPIES = 0x0482;
inline constexpr int IDC_PRINT_COLLATE = 0x0411;
inline constexpr int IDC_PRINT_PORTRAIT = 0x0430;
inline constexpr int IDC_PRINT_LANDSCAPE = 0x0431;
inline constexpr int IDC_PRINT_PAPER = 0x0471;
}  // namespace win

// Shows the print dialog (PD_PRINTSETUP: the print-setup dialog with printer, orientation and
// paper only) and fills the record on OK: the printer's name, PD_ALLPAGES / PD_PAGENUMS /
// PD_SELECTION with the range, nCopies and PD_COLLATE, orientation and paper, and with
// PD_RETURNDC a printer DC. PD_RETURNDEFAULT fills the default printer without a dialog.
// FALSE on cancel (CommDlgExtendedError 0), with PDERR_NODEFAULTPRN when no printer is
// configured and PDERR_PRINTERNOTFOUND for a named printer that is not.
win::BOOL PrintDlg(win::PRINTDLG* pd);

}  // namespace plat::ui
