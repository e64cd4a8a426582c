// The common dialogs driven headless: file open and save, the folder browser, the colour
// dialog and the print dialog, with their results and the cancel path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/ui/commdlg/commdlg.h"
#include "platform/ui/commdlg/printdlg.h"
#include "platform/ui/prompt.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/helpers.h"

using namespace plat::ui;
using namespace plat::ui::win;
namespace fs = std::filesystem;

namespace {

// Each test fills a dialog record, queues a script with testkit::AnswerNextModal and then makes
// the modal call. The script works the open dialog by messages, and the checks run once the call
// has returned. The script has to be queued first, because the call does not return until the
// dialog closes. Locals captured by reference carry what the script saw out to the checks, and the
// fixture gives the tests a small folder tree with known contents. The filter is a list of label
// and pattern pairs, each string ended by a NUL, with the literal's own terminator closing the
// list.
constexpr const wchar_t kFilter[] = L"DICOM files (*.dcm)\0*.dcm\0All files (*.*)\0*.*\0";

class CommDlg : public ::testing::Test {
 protected:
  // The folder is named after the running test, so tests do not share files, and it is wiped first
  // in case an earlier run left something behind. It ends up with four entries (sub, a.dcm, b.dcm,
  // notes.txt) and sub holds one; the list counts in the tests rest on these numbers.
  void SetUp() override {
    uitest::Headless();
    InitCommonControls();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(uitest::TempDir()) / (std::string("commdlg-") + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "sub" / "deeper");
    for (const char* f : {"a.dcm", "b.dcm", "notes.txt"}) std::ofstream(root_ / f) << "x";
    // Expected paths are built from this converted form, which is also what the dialogs get as
    // their initial folder.
    folder_ = plat::FromNativePath(root_.string());
  }
  // The loop count must be back at zero, so a dialog that stays open fails the test that opened
  // it.
  void TearDown() override {
    fs::remove_all(root_);
    EXPECT_EQ(testkit::ModalLoopsRunning(), 0);
  }
  // Joins with a forward slash, so a path a dialog returns must use one too in order to match.
  std::wstring In(const std::wstring& name) const { return folder_ + L"/" + name; }

  fs::path root_;
  std::wstring folder_;
};

// Sends the command a click on OK would cause. SendMessage returns after the dialog has handled
// it, so a script can read the outcome on its next line. It goes past the button itself, so a
// disabled OK button does not stop it.
void Ok(Hwnd dlg) {
  SendMessage(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// Folders count as rows just as files do.
int ListCount(Hwnd dlg) {
  return static_cast<int>(SendDlgItemMessage(dlg, lst1, LVM_GETITEMCOUNT, 0, 0));
}

std::wstring Folder(Hwnd dlg) {
  wchar_t buf[1024];
  SendMessage(dlg, CDM_GETFOLDERPATH, 1024, reinterpret_cast<LPARAM>(buf));
  return buf;
}

}  // namespace

TEST_F(CommDlg, OpenFiltersNavigatesAndChecksExistence) {
  // Collects the message raised for the missing file, so that its text can be checked after the
  // dialog has closed.
  PromptScript prompts;
  wchar_t file[MAX_PATH] = {};
  wchar_t title[64] = {};
  OPENFILENAME ofn;
  ofn.lpstrFilter = kFilter;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = 64;
  ofn.lpstrInitialDir = folder_.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  int shown = -1, inSub = -1, allShown = -1;
  std::wstring caption, afterSub;
  testkit::AnswerNextModal([&](Hwnd dlg) {
    caption = GetWindowText(dlg);
    shown = ListCount(dlg);  // "sub", a.dcm and b.dcm: notes.txt is filtered out
    SetDlgItemText(dlg, edt1, L"sub");
    Ok(dlg);  // a folder name opens the folder
    afterSub = Folder(dlg);
    // One row: the folder "deeper" made in SetUp.
    inSub = ListCount(dlg);
    SendDlgItemMessage(dlg, psh1, BM_CLICK, 0, 0);  // up again
    SendDlgItemMessage(dlg, cmb1, CB_SETCURSEL, 1, 0);
    // Selecting a row by message does not send the change notification a user's choice would, so
    // it is sent by hand to make the dialog apply the new filter.
    SendMessage(dlg, WM_COMMAND, MAKEWPARAM(cmb1, CBN_SELCHANGE), 0);
    allShown = ListCount(dlg);
    SetDlgItemText(dlg, edt1, L"missing.dcm");
    Ok(dlg);  // refused with a message
    // The refusal left the dialog open, so the same script can go on with a file that exists.
    SetDlgItemText(dlg, edt1, L"b.dcm");
    Ok(dlg);
  });
  ASSERT_TRUE(GetOpenFileName(&ofn));
  EXPECT_EQ(caption, L"Open");
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(afterSub, In(L"sub"));
  EXPECT_EQ(inSub, 1);
  EXPECT_EQ(allShown, 4);
  EXPECT_EQ(std::wstring(file), In(L"b.dcm"));
  EXPECT_EQ(std::wstring(title), L"b.dcm");
  EXPECT_EQ(std::wstring(file + ofn.nFileOffset), L"b.dcm");
  // Both offsets count characters from the start of the full path; this one points just past the
  // dot, hence "dcm" and not ".dcm".
  EXPECT_EQ(std::wstring(file + ofn.nFileExtension), L"dcm");
  // The filter index counts from 1, so row 1 of the combo box comes back as 2.
  EXPECT_EQ(ofn.nFilterIndex, 2u);
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_NE(prompts.Asked()[0].text.find(L"File not found"), std::wstring::npos);

  // Cancel: FALSE with no extended error; Escape cancels too.
  testkit::AnswerNextModal([](Hwnd dlg) { SendMessage(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); });
  EXPECT_FALSE(GetOpenFileName(&ofn));
  // A zero here is how a caller tells a cancel from a failure, as both return FALSE.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  testkit::AnswerNextModal([](Hwnd dlg) {
    // The key press names no window, so the dialog is brought to the foreground to receive it.
    SetForegroundWindow(dlg);
    testkit::Press(VK_ESCAPE);
  });
  EXPECT_FALSE(GetOpenFileName(&ofn));
}

TEST_F(CommDlg, SaveAddsTheExtensionAndAsksBeforeReplacing) {
  // The answers are used in order: No for the first question, Yes for the second. The first save
  // below must not use one up, since report.dcm does not exist.
  PromptScript prompts({IDNO, IDYES});
  wchar_t file[MAX_PATH] = {};
  OPENFILENAME ofn;
  ofn.lpstrFilter = kFilter;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = folder_.c_str();
  ofn.lpstrDefExt = L"dcm";
  ofn.lpstrTitle = L"Export";
  ofn.Flags = OFN_OVERWRITEPROMPT;
  testkit::AnswerNextModal([](Hwnd dlg) {
    SetDlgItemText(dlg, edt1, L"report");
    Ok(dlg);
  });
  ASSERT_TRUE(GetSaveFileName(&ofn));
  EXPECT_EQ(std::wstring(file), In(L"report.dcm"));
  // The flag stays clear because the extension that was added is the default one.
  EXPECT_FALSE(ofn.Flags & OFN_EXTENSIONDIFFERENT);
  EXPECT_TRUE(prompts.Asked().empty());

  // An existing file: No keeps the dialog open, Yes replaces.
  int asked = -1;
  testkit::AnswerNextModal([&](Hwnd dlg) {
    SetDlgItemText(dlg, edt1, L"a");
    Ok(dlg);
    // Read between the two OKs: the first was answered No, so one question has been asked and the
    // dialog is still there to take the second OK.
    asked = static_cast<int>(prompts.Asked().size());
    Ok(dlg);
  });
  ASSERT_TRUE(GetSaveFileName(&ofn));
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(prompts.Asked().size(), 2u);
  // The question carries the dialog's own title, set through lpstrTitle.
  EXPECT_EQ(prompts.Asked()[1].caption, L"Export");
  EXPECT_NE(prompts.Asked()[1].text.find(L"a.dcm already exists"), std::wstring::npos);
  EXPECT_EQ(std::wstring(file), In(L"a.dcm"));

  // Another extension is kept and reported; a missing folder is refused.
  testkit::AnswerNextModal([](Hwnd dlg) {
    SetDlgItemText(dlg, edt1, L"nowhere/x.txt");
    Ok(dlg);
    // SetUp makes no x.txt, so no replace question follows and the missing folder message stays
    // last in Asked().
    SetDlgItemText(dlg, edt1, L"x.txt");
    Ok(dlg);
  });
  ASSERT_TRUE(GetSaveFileName(&ofn));
  EXPECT_EQ(std::wstring(file), In(L"x.txt"));
  EXPECT_TRUE(ofn.Flags & OFN_EXTENSIONDIFFERENT);
  EXPECT_NE(prompts.Asked().back().text.find(L"Path does not exist"), std::wstring::npos);
}

TEST_F(CommDlg, RecordErrorsAndTooSmallBuffer) {
  OPENFILENAME bad;
  bad.lStructSize = 12;
  // No script is queued for these calls: they must fail before a dialog opens.
  EXPECT_FALSE(GetOpenFileName(&bad));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
  EXPECT_FALSE(GetOpenFileName(nullptr));

  wchar_t small[8] = {};
  OPENFILENAME ofn;
  ofn.lpstrFile = small;
  ofn.nMaxFile = 8;
  ofn.lpstrInitialDir = folder_.c_str();
  testkit::AnswerNextModal([](Hwnd dlg) {
    SetDlgItemText(dlg, edt1, L"a.dcm");
    Ok(dlg);
  });
  EXPECT_FALSE(GetOpenFileName(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  // When the path does not fit, the first element of the buffer holds the needed length,
  // terminator included, instead of text. It is therefore read as a number and compared with the
  // path's length plus one.
  EXPECT_EQ(static_cast<std::size_t>(small[0]), In(L"a.dcm").size() + 1);
}

namespace {
// Counts the notifications a file dialog object gets and can turn down a number of OKs, so a test
// can see that the overrides are reached and that a refusal keeps the dialog open.
class RecordingFileDialog : public FileDialog {
 public:
  using FileDialog::FileDialog;
  int refuse = 1;
  int folderChanges = 0, nameChanges = 0, initDone = 0;
  Hwnd shownParent = nullptr;
  // TRUE refuses the choice. With refuse at 1 the first call compares 1 > 0 and refuses, and the
  // second compares 0 > 0 and accepts; a start value of 0 accepts at once.
  BOOL OnFileNameOK() override { return refuse-- > 0 ? TRUE : FALSE; }
  void OnFolderChange() override { ++folderChanges; }
  void OnFileNameChange() override { ++nameChanges; }
  void OnInitDone() override {
    ++initDone;
    // The dialog object is bound to a child of the visible dialog, so the parent is noted here to
    // be compared with the window the script is given. The qualified name calls the free function,
    // not a member.
    shownParent = ::plat::ui::GetParent(m_hWnd);
  }
};
}  // namespace

TEST_F(CommDlg, FileDialogMultiSelectionAndNotifications) {
  // This constructor takes the filter with bars between the parts and two at the end, unlike the
  // NUL-separated kFilter.
  RecordingFileDialog fd(TRUE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY,
                         L"DICOM files (*.dcm)|*.dcm|All files|*.*||");
  std::wstring initialDir = folder_;
  fd.m_ofn.lpstrInitialDir = initialDir.c_str();
  // Several names come back in one buffer, so a roomy one replaces the default. The record holds
  // plain pointers, so the buffer and initialDir must outlive DoModal and the reading of the
  // names.
  std::vector<wchar_t> big(4096, L'\0');
  fd.m_ofn.lpstrFile = big.data();
  fd.m_ofn.nMaxFile = static_cast<DWORD>(big.size());
  Hwnd visible = nullptr;
  std::wstring typed;
  const auto png = fs::current_path() / "artefacts" / "file_dialog.png";
  testkit::AnswerNextModal([&](Hwnd dlg) {
    visible = dlg;
    Hwnd list = GetDlgItem(dlg, lst1);
    LVITEM st;
    st.stateMask = LVIS_SELECTED;
    st.state = LVIS_SELECTED;
    // Row 0 is the folder "sub", so the files start at row 1. The row number travels in wParam,
    // which is why the item sets nothing but its state.
    SendMessage(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&st));  // a.dcm
    SendMessage(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&st));  // b.dcm
    typed = GetDlgItemText(dlg, edt1);
    fs::create_directories(png.parent_path());
    // Lets queued painting finish, so that the picture shows the new selection.
    testkit::PumpPending();
    testkit::CaptureWindow(dlg, png.string());
    Ok(dlg);  // refused once by OnFileNameOK
    Ok(dlg);
  });
  ASSERT_EQ(fd.DoModal(), IDOK);
  EXPECT_EQ(fd.shownParent, visible);
  EXPECT_EQ(fd.initDone, 1);
  // One change for each of the two rows selected above.
  EXPECT_EQ(fd.nameChanges, 2);
  EXPECT_EQ(typed, L"\"a.dcm\" \"b.dcm\"");
  EXPECT_EQ(fd.m_hWnd, nullptr);
  // Each GetNextPathName call returns one full path and moves pos on; pos becomes null after the
  // last, which ends the loop.
  POSITION pos = fd.GetStartPosition();
  std::vector<std::wstring> names;
  while (pos) names.push_back(fd.GetNextPathName(pos));
  EXPECT_EQ(names, (std::vector<std::wstring>{In(L"a.dcm"), In(L"b.dcm")}));
  EXPECT_GT(fs::file_size(png), 1000u);

  // One file in a multi-selection dialog: its full path; the name parts follow it.
  RecordingFileDialog one(TRUE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY);
  // Accepts the first OK, since the script sends just one.
  one.refuse = 0;
  one.m_ofn.lpstrInitialDir = initialDir.c_str();
  testkit::AnswerNextModal([](Hwnd dlg) {
    SetDlgItemText(dlg, edt1, L"notes.txt");
    Ok(dlg);
  });
  ASSERT_EQ(one.DoModal(), IDOK);
  EXPECT_EQ(one.GetPathName(), In(L"notes.txt"));
  EXPECT_EQ(one.GetFileName(), L"notes.txt");
  EXPECT_EQ(one.GetFileExt(), L"txt");
  EXPECT_EQ(one.GetFileTitle(), L"notes");
  EXPECT_EQ(one.GetFolderPath(), folder_);
  pos = one.GetStartPosition();
  EXPECT_EQ(one.GetNextPathName(pos), In(L"notes.txt"));
  EXPECT_EQ(pos, nullptr);
}

namespace {
// Passed through BROWSEINFO::lParam, so it must live until the browse call returns. An empty
// select leaves the dialog's own first selection alone.
struct BrowseLog {
  std::wstring select;
  std::vector<std::wstring> changes;
  bool initialized = false;
};
// Setting the selection during BFFM_INITIALIZED makes the dialog report BFFM_SELCHANGED in turn,
// so the preselected folder is logged and shown in the status line like a user's choice.
int BrowseCallback(Hwnd h, UINT msg, LPARAM value, LPARAM data) {
  auto* log = reinterpret_cast<BrowseLog*>(data);
  if (msg == BFFM_INITIALIZED) {
    log->initialized = true;
    // TRUE says that the value is a path string and not an item list.
    if (!log->select.empty()) SendMessage(h, BFFM_SETSELECTION, TRUE, reinterpret_cast<LPARAM>(log->select.c_str()));
  } else if (msg == BFFM_SELCHANGED) {
    wchar_t path[MAX_PATH];
    log->changes.push_back(SHGetPathFromIDList(reinterpret_cast<PCIDLIST_ABSOLUTE>(value), path) ? path : L"<none>");
    SendMessage(h, BFFM_SETSTATUSTEXT, 0, reinterpret_cast<LPARAM>(log->changes.back().c_str()));
  }
  return 0;
}
}  // namespace

TEST_F(CommDlg, FolderBrowserChoosesCancelsAndKnowsVirtualItems) {
  BrowseLog log;
  log.select = In(L"sub");
  wchar_t display[MAX_PATH] = {};
  BROWSEINFO bi;
  bi.lpszTitle = L"Choose the export folder";
  bi.ulFlags = BIF_STATUSTEXT;
  bi.lpfn = &BrowseCallback;
  bi.lParam = reinterpret_cast<LPARAM>(&log);
  bi.pszDisplayName = display;
  std::wstring status, title;
  testkit::AnswerNextModal([&](Hwnd dlg) {
    // The callback has already run by now, so the status line shows the preselected folder.
    status = GetDlgItemText(dlg, IDC_BROWSE_STATUS);
    title = GetDlgItemText(dlg, IDC_BROWSE_TITLE);
    Ok(dlg);
  });
  PIDLIST_ABSOLUTE item = SHBrowseForFolder(&bi);
  ASSERT_NE(item, nullptr);
  wchar_t path[MAX_PATH];
  ASSERT_TRUE(SHGetPathFromIDList(item, path));
  EXPECT_EQ(std::wstring(path), In(L"sub"));
  EXPECT_EQ(std::wstring(display), L"sub");
  EXPECT_TRUE(log.initialized);
  // A single entry: the preselection is reported once, and pressing OK adds no further change.
  EXPECT_EQ(log.changes, std::vector<std::wstring>{In(L"sub")});
  EXPECT_EQ(status, In(L"sub"));
  EXPECT_EQ(title, L"Choose the export folder");
  // The returned item belongs to the caller, who has to free it.
  CoTaskMemFree(item);

  // Under a given root, a child chosen in the tree; then cancel; then "Computer" itself.
  PIDLIST_ABSOLUTE root = ILCreateFromPath(folder_.c_str());
  BROWSEINFO under;
  under.pidlRoot = root;
  under.ulFlags = BIF_RETURNONLYFSDIRS;
  testkit::AnswerNextModal([&](Hwnd dlg) {
    Hwnd tree = GetDlgItem(dlg, IDC_BROWSE_TREE);
    auto r = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    auto child = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(r)));
    // "sub" is the one folder directly under the root, so the first child is the expected choice.
    SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(child));
    Ok(dlg);
  });
  item = SHBrowseForFolder(&under);
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(SHGetPathFromIDList(item, path));
  EXPECT_EQ(std::wstring(path), In(L"sub"));
  ILFree(item);
  testkit::AnswerNextModal([](Hwnd dlg) { SendMessage(dlg, WM_COMMAND, IDCANCEL, 0); });
  EXPECT_EQ(SHBrowseForFolder(&under), nullptr);
  ILFree(root);
  // "Computer" has no path: not offered with BIF_RETURNONLYFSDIRS, else chosen without one.
  BROWSEINFO computer;
  bool okEnabled = true;
  computer.ulFlags = BIF_RETURNONLYFSDIRS;
  testkit::AnswerNextModal([&](Hwnd dlg) {
    okEnabled = IsWindowEnabled(GetDlgItem(dlg, IDOK));
    // The command reaches the dialog although its OK button is disabled, so the dialog itself has
    // to turn it down; the cancel after it is what closes it.
    Ok(dlg);  // ignored
    SendMessage(dlg, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(SHBrowseForFolder(&computer), nullptr);
  EXPECT_FALSE(okEnabled);
  computer.ulFlags = 0;
  testkit::AnswerNextModal([&](Hwnd dlg) { Ok(dlg); });
  item = SHBrowseForFolder(&computer);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(SHGetPathFromIDList(item, path));
  ILFree(item);
}

TEST_F(CommDlg, ColourDialogValuesCustomColoursAndCancel) {
  // The caller owns the sixteen custom colours; the dialog reads them and writes added ones back.
  COLORREF custom[16] = {};
  CHOOSECOLOR cc;
  cc.rgbResult = RGB(10, 20, 30);
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT | CC_FULLOPEN;
  UINT red = 0;
  bool mixDisabled = false;
  testkit::AnswerNextModal([&](Hwnd dlg) {
    red = GetDlgItemInt(dlg, COLOR_RED, nullptr, FALSE);
    // The dialog opens already expanded because of CC_FULLOPEN, so there is nothing left for this
    // button to open.
    mixDisabled = !IsWindowEnabled(GetDlgItem(dlg, COLOR_MIX));
    SetDlgItemText(dlg, COLOR_RED, L"200");
    SetDlgItemText(dlg, COLOR_GREEN, L"100");
    SetDlgItemText(dlg, COLOR_BLUE, L"300");  // clamped to 255
    SendDlgItemMessage(dlg, COLOR_ADD, BM_CLICK, 0, 0);
    Ok(dlg);
  });
  ASSERT_TRUE(ChooseColor(&cc));
  EXPECT_EQ(red, 10u);
  EXPECT_TRUE(mixDisabled);
  EXPECT_EQ(cc.rgbResult, RGB(200, 100, 255));
  EXPECT_EQ(custom[0], RGB(200, 100, 255));

  // A custom swatch chosen by a click; cancel leaves the result alone.
  cc.Flags = 0;
  testkit::AnswerNextModal([](Hwnd dlg) {
    // The array still holds the colour added by the first dialog, so swatch 0 is 200, 100, 255.
    SendDlgItemMessage(dlg, IDC_COLOR_CUSTOM0, BM_CLICK, 0, 0);
    Ok(dlg);
  });
  ASSERT_TRUE(ChooseColor(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(200, 100, 255));
  // A value unlike the earlier result, so a cancel that wrote to the record would show.
  cc.rgbResult = RGB(1, 2, 3);
  testkit::AnswerNextModal([](Hwnd dlg) { SendMessage(dlg, WM_CLOSE, 0, 0); });
  EXPECT_FALSE(ChooseColor(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(1, 2, 3));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  // Asking for a hook without giving a function fails before a dialog opens, so no script is
  // needed.
  cc.Flags = CC_ENABLEHOOK;
  EXPECT_FALSE(ChooseColor(&cc));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_NOHOOK);
}

namespace {
// As a program's colour dialog does: it watches its window's destruction.
class WatchingColorDialog : public ColorDialog {
 public:
  using ColorDialog::ColorDialog;
  int destroyed = 0;
  // Counts the message and then passes it on; without the call to the base class the dialog would
  // lose its normal handling.
  BOOL OnWndMsg(UINT message, WPARAM w, LPARAM l, LRESULT* r) override {
    if (message == WM_DESTROY) ++destroyed;
    return ColorDialog::OnWndMsg(message, w, l, r);
  }
};
}  // namespace

TEST_F(CommDlg, ColorDialogIsBoundToItsWindow) {
  WatchingColorDialog dlg(RGB(0, 128, 255), CC_FULLOPEN);
  Hwnd bound = nullptr, shown = nullptr;
  testkit::AnswerNextModal([&](Hwnd h) {
    shown = h;
    bound = dlg.m_hWnd;
    // Changes the colour through the object while its window is open; the OK that follows must
    // return this one and not the constructor's.
    dlg.SetCurrentColor(RGB(5, 6, 7));
    Ok(h);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(bound, shown);
  EXPECT_EQ(dlg.destroyed, 1);
  EXPECT_EQ(dlg.GetColor(), RGB(5, 6, 7));
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  testkit::AnswerNextModal([](Hwnd h) { SendMessage(h, WM_COMMAND, IDCANCEL, 0); });
  // The same object can be shown a second time after its first window has gone.
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(CommDlg, PrintDialogFillsTheRecord) {
  // The printer list is shared by the whole process, so it is kept here and put back at the end.
  const auto saved = GetPrinters();
  PrinterInfo film;
  film.name = L"Film";
  film.kind = PrinterInfo::Kind::kRaster;
  film.raster = std::make_shared<RasterOutput>();
  // The order matters: Film is second, so the script picks it with row 1, and the first entry is
  // the default checked further down.
  SetPrinters({saved.front(), film});
  PromptScript prompts;
  PRINTDLG pd;
  pd.Flags = PD_ALLPAGES | PD_NOSELECTION | PD_RETURNDC;
  pd.nMinPage = 1;
  pd.nMaxPage = 4;
  pd.nFromPage = 1;
  pd.nToPage = 4;
  bool selectionDisabled = false;
  testkit::AnswerNextModal([&](Hwnd dlg) {
    selectionDisabled = !IsWindowEnabled(GetDlgItem(dlg, IDC_PRINT_SELECTION));
    SendDlgItemMessage(dlg, IDC_PRINT_PRINTER, CB_SETCURSEL, 1, 0);
    SendDlgItemMessage(dlg, IDC_PRINT_PAGES, BM_CLICK, 0, 0);
    SetDlgItemText(dlg, IDC_PRINT_FROM, L"2");
    SetDlgItemText(dlg, IDC_PRINT_TO, L"9");
    // The range 2 to 9 exceeds the maximum of 4, so the dialog stays open. "From" keeps its 2, and
    // just "To" needs correcting.
    Ok(dlg);  // past the last page: refused
    SetDlgItemText(dlg, IDC_PRINT_TO, L"3");
    SetDlgItemText(dlg, IDC_PRINT_COPIES, L"3");
    SendDlgItemMessage(dlg, IDC_PRINT_COLLATE, BM_CLICK, 0, 0);
    SendDlgItemMessage(dlg, IDC_PRINT_LANDSCAPE, BM_CLICK, 0, 0);
    SendDlgItemMessage(dlg, IDC_PRINT_PAPER, CB_SETCURSEL, 3, 0);  // Letter
    Ok(dlg);
  });
  ASSERT_TRUE(PrintDlg(&pd));
  EXPECT_TRUE(selectionDisabled);
  EXPECT_EQ(pd.printerName, L"Film");
  EXPECT_TRUE(pd.Flags & PD_PAGENUMS);
  EXPECT_TRUE(pd.Flags & PD_COLLATE);
  EXPECT_EQ(pd.nFromPage, 2);
  EXPECT_EQ(pd.nToPage, 3);
  EXPECT_EQ(pd.nCopies, 3);
  EXPECT_EQ(pd.orientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(pd.paper, DMPAPER_LETTER);
  ASSERT_NE(pd.hDC, nullptr);
  EXPECT_TRUE(IsPrinterDC(pd.hDC));
  // PD_RETURNDC hands the device context to the caller, who has to delete it.
  DeletePrinterDC(pd.hDC);
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_NE(prompts.Asked()[0].text.find(L"between 1 and 4"), std::wstring::npos);

  // Setup only: printer, orientation and paper; no range. Cancel keeps the record.
  PRINTDLG setup;
  setup.Flags = PD_PRINTSETUP;
  bool hasRange = true;
  testkit::AnswerNextModal([&](Hwnd dlg) {
    // In setup mode the range fields are not created at all, so the lookup gives null.
    hasRange = GetDlgItem(dlg, IDC_PRINT_FROM) != nullptr;
    SendMessage(dlg, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_FALSE(PrintDlg(&setup));
  EXPECT_FALSE(hasRange);
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_TRUE(setup.printerName.empty());
  PRINTDLG def;
  def.Flags = PD_RETURNDEFAULT;
  // Answered with the first printer in the list without showing a dialog, so no script is queued.
  ASSERT_TRUE(PrintDlg(&def));
  EXPECT_EQ(def.printerName, saved.front().name);
  PRINTDLG unknown;
  unknown.printerName = L"Nowhere";
  EXPECT_FALSE(PrintDlg(&unknown));
  EXPECT_EQ(CommDlgExtendedError(), PDERR_PRINTERNOTFOUND);
  // With an empty list there is no default printer to return.
  SetPrinters({});
  EXPECT_FALSE(PrintDlg(&def));
  EXPECT_EQ(CommDlgExtendedError(), PDERR_NODEFAULTPRN);
  SetPrinters(saved);
}
