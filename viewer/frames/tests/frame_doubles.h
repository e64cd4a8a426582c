// Test doubles of the modules above the frames: the frame's toolbar manager (toolbars made
// and docked on the frame), the button-set configuration, the command pool keeping the first
// command of an id, the replacement-button factory, and a message box that records.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/framework/docking.h"
#include "platform/ui/window.h"
#include "viewer/core/trans_box.h"
#include "viewer/core/trans_message_box.h"
#include "viewer/frames/frame_services.h"
#include "viewer/frames/multimonitor_toolbars.h"

// Works in two steps: CreateToolBar only notes a definition, and CreateToolBars later turns the
// noted definitions into docked windows. Until that second step FindToolBar gives null for a
// defined id.
class TestFrameToolBarManager : public IFrameToolBarManager {
 public:
  struct Def {
    unsigned int id;
    std::wstring name;
    std::vector<unsigned int> buttons;
    int side;
  };
  std::vector<Def> defs_;
  explicit TestFrameToolBarManager(plat::ui::FrameWnd* frame) : frame_(frame) {}
  void CreateToolBar(unsigned int id, const std::wstring& name, int, const std::vector<unsigned int>& buttons,
                     DWORD, int side) override {
    // The first definition of an id wins; a later one with the same id is dropped, even if its
    // name or buttons differ.
    for (const Def& d : defs_)
      if (d.id == id) return;
    defs_.push_back({id, name, buttons, side});
  }
  void CreateToolBars(int) override {
    for (const Def& d : defs_) {
      // Makes repeated calls harmless: a bar already made is kept, while one whose creation failed
      // is tried again.
      if (FindToolBar(d.id)) continue;
      CZorToolBar* t = Make(d.id, d.name);
      if (!t) continue;
      t->SetButtons(d.buttons.data(), static_cast<int>(d.buttons.size()));
      frame_->DockPane(t, 59419);
      bars_[d.id] = t;
    }
  }
  CZorToolBar* CreateToolBarCopy(const std::wstring& name, int) override {
    // Takes the first number from 59397 up that neither map holds: with 59397 in bars_ and 59398
    // in copies_, the copy gets 59399. A failed copy is not stored, so its number stays free.
    unsigned int id = 59397;
    while (bars_.count(id) || copies_.count(id)) ++id;
    CZorToolBar* t = Make(id, name);
    if (t) copies_[id] = t;
    return t;
  }
  CZorToolBar* FindToolBar(unsigned int id) override {
    auto it = bars_.find(id);
    return it == bars_.end() ? nullptr : it->second;
  }
  // Bars come in ascending id order, not in order of definition, and copies are left out.
  std::vector<CZorToolBar*> GetToolBars() override {
    std::vector<CZorToolBar*> out;
    for (auto& [id, t] : bars_) out.push_back(t);
    return out;
  }
  // Keeps defs_, so a later CreateToolBars builds the same bars again. Copies are not touched.
  void DestroyToolBars() override {
    for (auto& [id, t] : bars_)
      if (t->GetSafeHwnd()) t->DestroyWindow();
    bars_.clear();
  }
  void SetButtonTable(const SToolBarButtonEntry* table) override { table_ = table; }
  const SToolBarButtonEntry* table_ = nullptr;

 private:
  CZorToolBar* Make(unsigned int id, const std::wstring& name) {
    auto* t = new CZorToolBar(plat::ui::win::FALSE);
    // The bar frees itself when its window is destroyed, which is why DestroyToolBars calls no
    // delete.
    t->m_bAutoDelete = true;
    // Layout stays suspended until the window exists, so that creation does not trigger a layout
    // of a half-made bar.
    t->m_bLayoutSuspended = true;
    if (!t->CreateEx(frame_, 0, plat::ui::win::AFX_DEFAULT_TOOLBAR_STYLE, plat::ui::Rect{1, 1, 1, 1},
                     id)) {
      delete t;
      return nullptr;
    }
    t->m_bLayoutSuspended = false;
    t->SetWindowText(name.c_str());
    return t;
  }
  plat::ui::FrameWnd* frame_;
  std::map<unsigned int, CZorToolBar*> bars_;
  std::map<unsigned int, CZorToolBar*> copies_;
};

inline IFrameToolBarManager* MakeTestToolBarManager(plat::ui::FrameWnd* frame) {
  return new TestFrameToolBarManager(frame);
}

class TestButtonSets : public IButtonSetConfig {
 public:
  std::vector<unsigned int> GetButtonSet(int kind) override {
    // A test can change this set through the public field; the other kinds are fixed, and an
    // unknown kind gives an empty list.
    if (kind == 0) return main;
    if (kind == 1) return {0, 32773, 32958};
    if (kind == 2) return {0, 32875, 32872};
    if (kind == 3) return {0, 33060};
    return {};
  }
  void ExecuteViewerCommand(unsigned int id) override { executed.push_back(id); }
  std::vector<unsigned int> GetButtonSetOf(int kind) { return GetButtonSet(kind); }
  std::vector<unsigned int> executed;
  std::vector<unsigned int> main{32790, 32776, 0, 33013, 33022, 52030};
};

class TestCommandPool : public IViewerCommandPool {
 public:
  ~TestCommandPool() override = default;
  // The pool takes ownership of the command. For an id already held it deletes the new command at
  // once, so the caller must not use the pointer after the call.
  void RegisterViewerCommand(unsigned int id, IViewerCommand* command) override {
    std::lock_guard<std::mutex> g(m_);
    if (commands_.count(id)) {
      delete command;
      return;
    }
    commands_[id].reset(command);
    order_.push_back(id);
  }
  IViewerCommand* FindRegisteredCommand(unsigned int id) override {
    std::lock_guard<std::mutex> g(m_);
    auto it = commands_.find(id);
    return it == commands_.end() ? nullptr : it->second.get();
  }
  // Ids in order of first registration; a rejected duplicate adds no entry.
  std::vector<unsigned int> order_;

 private:
  std::mutex m_;
  std::map<unsigned int, std::unique_ptr<IViewerCommand>> commands_;
};

// A box that answers at once with the answer given and records its texts.
class RecordingBox : public CTransMessageBox {
  UI_DECLARE_DYNCREATE(RecordingBox)
 public:
  // Opens no window, so a test never waits for a user. The lock covers both the text list and the
  // answer.
  plat::ui::win::INT_PTR DoModal() override {
    std::lock_guard<std::mutex> g(Mutex());
    Texts().push_back(m_message);
    return Answer();
  }
  // Function-local statics give all boxes one shared mutex, text list and answer, whichever source
  // file includes the header. Texts and a changed answer therefore carry over from one test to the
  // next until reset.
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::wstring>& Texts() {
    static std::vector<std::wstring> t;
    return t;
  }
  static int& Answer() {
    static int a = 7;
    return a;
  }
};
