// Shared set-up of the editors' tests: a headless presenter, English texts, button clicks and
// field edits inside modal dialogs, a filter list kept in memory and a recording image.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/folders.h"
#include "platform/base/sysinfo.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/testkit.h"
#include "platform/ui/tests/presenter_environment.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_engine.h"
#include "viewer/editors/filter_editors.h"
#include "viewer/editors/filter_target.h"
#include "viewer/foundation/filter_kernel.h"
#include "viewer/imaging/image_filters.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/image_filter_list.h"

namespace editortest {

// Every test's SetUp calls this, but the static initializer runs once per process. The folder name
// holds the process id so that test processes running at the same time don't share one.
inline void Headless() {
  static const bool ok = [] {
    const auto dir = plat::TempDir() / ("zor-editors-" + std::to_string(plat::ProcessId()));
    std::filesystem::create_directories(dir);
    return plat::ui::testkit::StartHeadless(plat::ui::testkit::OneScreen(1280, 1024),
                                            dir.string());
  }();
  (void)ok;
}

// The folder is created on demand; create_directories accepts one that already exists, so callers
// needn't prepare anything.
inline std::string Artefact(const std::string& name) {
  const auto dir = plat::ProgramDir() / "artefacts";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

inline plat::ui::Hwnd Item(plat::ui::Hwnd dialog, int id) {
  return plat::ui::GetDlgItem(dialog, id);
}
inline std::wstring Text(plat::ui::Hwnd dialog, int id) {
  return plat::ui::GetWindowText(Item(dialog, id));
}
inline void SetText(plat::ui::Hwnd dialog, int id, const std::wstring& text) {
  plat::ui::SetWindowText(Item(dialog, id), text.c_str());
}
// The click is sent, not posted, so the dialog's handler has run by the time this returns and a
// test can check the result on the next line.
inline void Press(plat::ui::Hwnd dialog, int id) {
  plat::ui::SendMessage(Item(dialog, id), plat::ui::win::BM_CLICK, 0, 0);
}
// The entries of a combo box, in order.
inline std::vector<std::wstring> ComboEntries(plat::ui::Hwnd combo) {
  namespace win = plat::ui::win;
  std::vector<std::wstring> entries;
  // A failed query returns a negative count; the loop then doesn't run and the result is empty.
  const int count = static_cast<int>(plat::ui::SendMessage(combo, win::CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    const int length = static_cast<int>(
        plat::ui::SendMessage(combo, win::CB_GETLBTEXTLEN, static_cast<win::WPARAM>(i), 0));
    // The reported length leaves out the terminator that CB_GETLBTEXT writes, hence the extra
    // character. For "CT" the length is 2, the buffer holds 3, and the resize below cuts it back
    // to 2. A negative length is treated as 0.
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    plat::ui::SendMessage(combo, win::CB_GETLBTEXT, static_cast<win::WPARAM>(i),
                          reinterpret_cast<win::LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    entries.push_back(text);
  }
  return entries;
}

// Answers the next message box with its button at the position (0 Yes, 1 No) and keeps its
// text.
inline void AnswerBox(int button, std::wstring* text = nullptr) {
  // Call this before the step that opens the box. The lambda keeps the text pointer itself, so the
  // string must still exist when the box appears.
  plat::ui::testkit::AnswerNextModal([button, text](plat::ui::Hwnd box) {
    std::vector<plat::ui::Hwnd> buttons;
    // A box can hold more than one static control, such as an icon beside the message; the longest
    // text is taken as the message.
    std::wstring longest;
    for (plat::ui::Hwnd child = plat::ui::GetWindow(box, plat::ui::win::GW_CHILD); child;
         child = plat::ui::GetWindow(child, plat::ui::win::GW_HWNDNEXT)) {
      const std::wstring name = plat::ui::GetClassName(child);
      if (name == L"Button" && plat::ui::IsWindowVisible(child)) buttons.push_back(child);
      if (name == L"Static") {
        const std::wstring t = plat::ui::GetWindowText(child);
        if (t.size() > longest.size()) longest = t;
      }
    }
    // The order of the child windows needn't match the screen, so the buttons are sorted by their
    // left edges. Position 0 is then the leftmost visible button.
    std::sort(buttons.begin(), buttons.end(), [](plat::ui::Hwnd a, plat::ui::Hwnd b) {
      plat::ui::Rect ra, rb;
      plat::ui::GetWindowRect(a, &ra);
      plat::ui::GetWindowRect(b, &rb);
      return ra.left < rb.left;
    });
    if (text) *text = longest;
    ASSERT_GT(buttons.size(), static_cast<std::size_t>(button));
    plat::ui::SendMessage(buttons[button], plat::ui::win::BM_CLICK, 0, 0);
  });
}

// "GlobalFilters" as text in memory.
struct Store {
  // False makes a load fail as if the file didn't exist; a successful save sets it.
  bool present = false;
  // Set to false to make saves fail and leave the text as it was.
  bool writable = true;
  std::wstring text;
  // Counts attempts, including those refused because the store isn't writable.
  int saves = 0;
};

// Replaces the file access of the real loader and leaves parsing and formatting to the base class,
// so the tests still exercise the real text format. It holds a reference, so the Store must
// outlive it.
class MemoryLoader : public CConfigFileLoader {
 public:
  explicit MemoryLoader(Store& store) : m_store(store) {}
  bool LoadControlFile(const std::wstring&, bool ignoreComments, bool) override {
    if (!m_store.present) return false;
    return LoadControlMessage(m_store.text, ignoreComments);
  }
  using CConfigFileLoader::LoadControlFile;
  bool Save(const std::wstring&, bool) override {
    // Counted before the writable test, so that a test can tell a failed save from one that was
    // never tried.
    ++m_store.saves;
    if (!m_store.writable) return false;
    m_store.text = SaveToText();
    m_store.present = true;
    return true;
  }
  using CConfigFileLoader::Save;

 private:
  Store& m_store;
};

// Swaps just the loader; the list's own loading and saving logic stays in use. Lists made on the
// same Store share its text, so one can read what another has saved.
class MemoryFilterList : public CImageFilterList {
 public:
  explicit MemoryFilterList(Store& store) : m_store(store) {}

 protected:
  std::unique_ptr<CConfigFileLoader> CreateLoader(bool) override {
    return std::make_unique<MemoryLoader>(m_store);
  }

 private:
  Store& m_store;
};

// The store with "Sharp" (unsharp mask), "Median" and "Edges" (Arcbeam 4).
inline void SeedThreeDefinitions(Store& store);

// An image that keeps its filters' parameter texts, and its view.
class RecordingImage : public IImageFilterTarget, public IFilterView {
 public:
  // Keeps the type and the parameter text and lets the filter itself die on return. The two
  // vectors grow together, so equal indices describe the same filter.
  void AddFilter(std::unique_ptr<CFilterModel> filter) override {
    filters.push_back(filter->GetType());
    texts.push_back(filter->GetParameters());
  }
  // The call is counted even when there is nothing to undo; the vectors shrink together and only
  // when they hold something.
  void UndoLastFilter() override {
    ++undos;
    if (!filters.empty()) filters.pop_back(), texts.pop_back();
  }
  bool CanUndoLastFilter() const override { return !filters.empty(); }
  bool HasFilters() const override { return !filters.empty(); }
  // With present set to false the view answers as one without an active image.
  IImageFilterTarget* GetActiveImage() override { return present ? this : nullptr; }
  void RefreshView() override { ++refreshes; }

  bool present = true;
  std::vector<int> filters;
  std::vector<std::wstring> texts;
  int undos = 0;
  int refreshes = 0;
};

// Writes through a real list and its Save, so the seeded text has the format that a later load
// expects. The counter is reset at the end so that a test counts its own saves alone.
inline void SeedThreeDefinitions(Store& store) {
  MemoryFilterList seed(store);
  seed.Add(CImageFilter(L"Sharp", std::make_unique<CFilterSharpen>(2, 10, 1.0)));
  seed.Add(CImageFilter(L"Median", std::make_unique<CFilterMedian>(3)));
  seed.Add(CImageFilter(L"Edges", CreateFilter(16)));
  seed.Save();
  store.saves = 0;
}

class Fixture : public ::testing::Test {
 protected:
  // The presenter must run before any window is made. The engine instance and the string cache are
  // dropped next, so that texts cached by an earlier test don't carry over, and then the editors'
  // resources are ensured. Derived fixtures that override this must call it first.
  void SetUp() override {
    Headless();
    CTransEngine::ReleaseInstance();
    CTransEngine::ClearStringCache();
    EnsureEditorResources();
  }
};

}  // namespace editortest
