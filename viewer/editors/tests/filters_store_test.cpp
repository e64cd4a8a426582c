// The filter definitions through the stand-in's resource servlet over HTTPS: what the filters
// list dialog's Save and Exit writes is what a new filters toolbar and a new filter page of the
// preset editor list, in this process and in a new one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/env.h"
#include "platform/base/folders.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "platform/ui/framework/frame.h"
#include "viewer/editors/filters_list_dlg.h"
#include "viewer/editors/filters_toolbar.h"
#include "viewer/editors/gl_filter_page.h"
#include "viewer/model/palette.h"
#include "viewer/editors/tests/editors_fixture.h"
#include "viewer/foundation/app_state.h"
#include "viewer/model/res_store.h"
#include "viewer/model/session_info.h"
#include "viewer/model/tests/standin_peer.h"
#include "viewer/transports/http_common.h"
#include "viewer/transports/libcurl_cache.h"

using namespace editortest;
namespace fs = std::filesystem;
namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// Logs in to a running stand-in: port, password and certificate.
bool LogIn(const std::wstring& port, const std::wstring& password, const std::wstring& cert) {
  SilentMode = true;
  STransportSettings settings;
  settings.caFile = plat::WideToUtf8(cert);
  // The certificate file, the cache creator and the load settings are all put in place before
  // LoadFromServer at the end, which needs them to reach the server.
  SetTransportSettings(settings);
  InstallLibCurlCacheCreator();
  SServerZavazuInfo info;
  info.transportKind = TRANSPORT_HTTPS;
  info.server = L"127.0.0.1:" + port;
  info.login = L"reader:" + password + L":Sample Hospital";
  info.memoryMode = 0;
  info.majorVersion = 3;  // resource requests need a server of version 3 or later
  CResStore::SetLoadCtrl(info);
  SetWebSecurityLevel(0);
  // The result says whether the login worked. Both tests stop if it did not, because the lists
  // they read come from the server.
  return s_session_info.LoadFromServer();
}

// The least a toolbar needs to be created: one viewport and no images, with -1 for a page that
// shows none. The names it lists can then not depend on an image.
class NoDocument : public IFilterDocument {
 public:
  int GetImageCount() const override { return 0; }
  IFilterImage* GetImage(int) override { return nullptr; }
  int GetViewportCount() const override { return 1; }
  int GetCurrentPage() const override { return 0; }
  int GetPageImage(int) const override { return -1; }
  std::vector<int> GetSelectedImages() const override { return {}; }
  void RepaintView() override {}
};

// The names a new filters toolbar lists.
std::vector<std::wstring> ToolbarNames() {
  ui::App app;
  auto* frame = new ui::FrameWnd;
  if (!frame->Create(nullptr, L"Study", win::WS_OVERLAPPEDWINDOW, ui::Rect{0, 0, 600, 400}))
    return {};
  // Declared before the pane, which receives its address, and so destroyed after it.
  NoDocument doc;
  CFiltersToolBar pane;
  std::vector<std::wstring> names;
  // If the pane cannot be created the names stay empty, and the comparison in the test fails.
  if (pane.Create(frame, &doc, 7301)) {
    names = ComboEntries(Item(pane.m_hWnd, filters_toolbar::kFilters));
  }
  // The frame window goes while the pane and the document are still in scope, so the objects
  // behind its child windows still exist.
  frame->DestroyWindow();
  return names;
}

// The definitions a new filter page of the preset editor lists after "None".
std::vector<std::wstring> FilterPageNames() {
  ui::App app;
  auto* frame = new ui::FrameWnd;
  if (!frame->Create(nullptr, L"Editor", win::WS_OVERLAPPEDWINDOW, ui::Rect{0, 0, 600, 400}))
    return {};
  SPalette preset;
  CGLEditFilterDlg page(nullptr);
  // The preset is set before the page is created, and it is declared before the page so that it
  // outlives it.
  page.SetPreset(&preset);
  std::vector<std::wstring> names;
  if (page.Create(CGLEditFilterDlg::GetTemplateId(), frame)) {
    names = ComboEntries(Item(page.m_hWnd, gl_filter_page::kFilter));
    // Dropped so that the rest can be compared directly with the toolbar's names. The page must
    // have listed at least this entry.
    names.erase(names.begin());  // "None"
    page.DestroyWindow();
  }
  frame->DestroyWindow();
  return names;
}

// The two tests belong together: the first starts the test program again with a filter that
// selects only the second, which then reads the same server from a new process.
class FiltersStore : public Fixture {};

TEST_F(FiltersStore, SaveAndExitIsWhatANewToolbarListsHereAndInANewProcess) {
  model_test::StandinPeer& peer = model_test::StandinPeer::Get(
      "zor_editors_filters", STANDIN_LAUNCHER, PACS_STANDIN_PROGRAM);
  ASSERT_FALSE(peer.Value(L"port").empty()) << "no stand-in";
  ASSERT_TRUE(LogIn(peer.Value(L"port"), peer.Value(L"password"), peer.Value(L"cert")));

  // A first start: the three defaults; a new Maximum named "Max 5" and "First filter" gone.
  std::vector<std::wstring> opened;
  // Unlike the tests with a list in memory, no list is passed in, so the dialog works on the
  // definitions kept by the server logged in to above.
  CFiltersListDlg dialog(nullptr, nullptr);
  dialog.SetEditMode(true);
  ui::testkit::AnswerNextModal([&](ui::Hwnd hwnd) {
    // The rows are noted before anything is changed; they are compared after the dialog has
    // closed.
    for (int i = 0; i < dialog.GetListCtrl().GetItemCount(); ++i)
      opened.push_back(dialog.GetListCtrl().GetItemText(i, 0));
    dialog.GetListCtrl().SetItemState(0, win::LVIS_SELECTED, win::LVIS_SELECTED);
    // Confirms the delete question that the next press brings up.
    AnswerBox(0);
    Press(hwnd, filters_list_dlg::kDelete);
    // Two dialogs follow one another here. The type box is answered first, and its callback queues
    // the editor's answer before pressing OK.
    ui::testkit::AnswerNextModal([](ui::Hwnd box) {
      // Index 6 is type 7, Maximum.
      ui::SendMessage(Item(box, filter_dlg::kFilterType), win::CB_SETCURSEL, 6, 0);
      SetText(box, filter_dlg::kFilterName, L"Max 5");
      ui::testkit::AnswerNextModal([](ui::Hwnd editor) {
        SetText(editor, filter_dlg::kRadius, L"5");
        Press(editor, win::IDOK);
      });
      Press(box, win::IDOK);
    });
    Press(hwnd, filters_list_dlg::kNew);
    Press(hwnd, filters_list_dlg::kSaveAndExit);
  });
  // Fatal, because without a completed save the lists below would show the old definitions.
  ASSERT_EQ(dialog.DoModal(), win::IDOK);
  EXPECT_EQ(opened, (std::vector<std::wstring>{L"First filter", L"One more", L"Median"}));
  // The two remaining defaults keep their order and the new definition comes last.
  const std::vector<std::wstring> expected{L"One more", L"Median", L"Max 5"};
  // Both helpers build new windows after the dialog has closed, so they show what was saved and
  // not what the dialog held.
  EXPECT_EQ(ToolbarNames(), expected);
  EXPECT_EQ(FilterPageNames(), expected);

  // A new process logs in to the same stand-in and lists the same.
  const fs::path out = fs::path(plat::FromNativePath(peer.dir.string())) / "child_names.txt";
  plat::ProcessStart start;
  start.program = plat::ProgramDir() / "viewer_editors_tests";
  // Exactly one test is selected, so the child does not run the parent test and start further
  // processes.
  start.args = {L"--gtest_filter=FiltersStore.ChildListsTheStoredDefinitions"};
  std::vector<std::wstring> environment;
  // The values are set in this process before Start, and the child picks them up from the
  // environment it inherits.
  for (const auto& [key, value] :
       {std::pair<const wchar_t*, std::wstring>{L"ZOR_EDITORS_CHILD_PORT", peer.Value(L"port")},
        {L"ZOR_EDITORS_CHILD_PASSWORD", peer.Value(L"password")},
        {L"ZOR_EDITORS_CHILD_CERT", peer.Value(L"cert")},
        {L"ZOR_EDITORS_CHILD_OUT", out.wstring()}}) {
    plat::SetEnv(std::wstring_view(key), std::wstring_view(value));
  }
  plat::Process child;
  ASSERT_EQ(child.Start(start), ERROR_SUCCESS);
  // Waits at most 120 seconds. The output file is read only after the child has ended, when it is
  // complete.
  ASSERT_EQ(child.Wait(120000), WAIT_OBJECT_0);
  // Starts as 1 so that an exit code which could not be fetched does not count as success.
  DWORD code = 1;
  child.GetExitCode(&code);
  EXPECT_EQ(code, 0u);
  std::wifstream in(out);
  std::vector<std::wstring> names;
  for (std::wstring line; std::getline(in, line);) names.push_back(line);
  // The child writes the toolbar's names, a line "--" and the page's names: 3 + 1 + 3 = 7 lines
  // here.
  std::vector<std::wstring> both = expected;
  both.push_back(L"--");
  both.insert(both.end(), expected.begin(), expected.end());
  EXPECT_EQ(names, both);
  // The port variable is what makes the second test act as the child. Once it is removed, that
  // test skips itself when its turn comes in this process.
  for (const wchar_t* key : {L"ZOR_EDITORS_CHILD_PORT", L"ZOR_EDITORS_CHILD_PASSWORD",
                             L"ZOR_EDITORS_CHILD_CERT", L"ZOR_EDITORS_CHILD_OUT"})
    plat::UnsetEnv(std::wstring_view(key));
}

// Run by the test above in a process of its own.
TEST_F(FiltersStore, ChildListsTheStoredDefinitions) {
  std::wstring port, password, cert, out;
  // Without the port this is an ordinary run of all tests, with no server to ask, so the test
  // skips.
  if (!plat::GetEnv(std::wstring_view(L"ZOR_EDITORS_CHILD_PORT"), port)) {
    GTEST_SKIP() << "run by SaveAndExitIsWhatANewToolbarListsHereAndInANewProcess";
  }
  plat::GetEnv(std::wstring_view(L"ZOR_EDITORS_CHILD_PASSWORD"), password);
  plat::GetEnv(std::wstring_view(L"ZOR_EDITORS_CHILD_CERT"), cert);
  plat::GetEnv(std::wstring_view(L"ZOR_EDITORS_CHILD_OUT"), out);
  // The login of the parent lives in the parent's memory, so the child has to log in itself.
  ASSERT_TRUE(LogIn(port, password, cert));
  // The file is closed at the end of the test, before the process exits and the parent reads it.
  std::wofstream file(plat::NativePath(out));
  for (const std::wstring& name : ToolbarNames()) file << name << L"\n";
  // Separates the two lists, so that a name missing from one cannot be made up for by the other.
  file << L"--\n";
  for (const std::wstring& name : FilterPageNames()) file << name << L"\n";
}

}  // namespace
