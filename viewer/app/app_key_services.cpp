/*
 * Connects the key executor to the live windows and supplies the orientation commands of the image
 * views. Keys arrive through ExecuteFrameKey or the views' ExecuteKey, and both pass them to
 * DispatchKeyToExecutor; the key actions then come back as calls on one services object, which
 * posts or sends WM_COMMAND, runs command objects or calls the view. InstallAppKeyServices has to
 * run before keys can reach that object, and RemoveAppKeyServices detaches it again. Flip, mirror
 * and rotate change the model slices of the whole document, and redrawing is a separate call.
 */
#include "viewer/app/app_key_services.h"

#include <cstdint>

#include "platform/base/clock.h"
#include "platform/ui/window.h"
#include "viewer/app/zor_app.h"
#include "viewer/commands/image_view_cmds.h"
#include "viewer/commands/ui_config.h"
#include "viewer/core/debug_trace.h"
#include "viewer/editors/key_actions.h"
#include "viewer/frames/main_frame.h"
#include "viewer/model/slice.h"
#include "viewer/scene/command.h"
#include "viewer/series/envelope_views.h"
#include "viewer/views/view_input.h"
#include "viewer/views/zor2_doc.h"
#include "viewer/views/zor2_view.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

ui::Hwnd MainWindow() {
  CMainFrame* frame = ::GetMainFrame();
  return frame ? frame->GetSafeHwnd() : nullptr;
}

// The order matters: IsLiveView judges the pointer before m_hWnd is read through it, and only then
// is the window handle tested.
bool LiveView(CZor2View* view) { return view && CZor2View::IsLiveView(view) && ui::IsWindow(view->m_hWnd); }

// Runs a command object the way a menu does: an active one ends, another one runs.
bool RunCommandObject(CCommand* command, std::uint32_t id) {
  // False for a null command too, which lets RunViewCommand go on to its second choice.
  return command && command->OnCmdMsg(id, static_cast<int>(win::CN_COMMAND), nullptr, nullptr);
}

// Holds no data: the application, the main window and the state of a view are looked up at each
// call, so one object can serve all three interfaces.
class CAppKeyServices final : public IViewInputServices, public IKeyExecutorShell, public IKeyActionServices {
 public:
  // IViewInputServices
  bool ExecuteKey(CZor2View* view, win::UINT message, win::WPARAM key, win::LPARAM data) override {
    return DispatchKeyToExecutor(view, message, key, data);
  }

  // IKeyExecutorShell
  bool IsShuttingDown() override {
    CZor2App* app = GetZorApp();
    return app && app->IsAppShuttingDown();
  }
  bool IsNativeMammoMode() override { return false; }
  std::int16_t GetKeyState(int virtualKey) override { return ui::GetKeyState(virtualKey); }
  // The triangulation tool is not built: F2 starts nothing that its release would end.
  void EndTriangulation() override {}
  void RedrawOnCtrlRelease() override {}

  // IKeyActionServices
  void ExecuteViewerCommand(int id, CZor2View* view) override {
    // Only a live view can veto the command. With a null or dead view it still goes to the main
    // window, unlike in ActivateModeCommand.
    if (view && LiveView(view) && !view->AllowViewerCommand(static_cast<std::uint32_t>(id))) return;
    PostMainCommand(id);
  }
  void PostMainCommand(int id) override {
    // Posted, not sent: the command runs from the message loop after the current key has been
    // handled. Without a main window it is dropped.
    if (ui::Hwnd main = MainWindow()) ui::PostMessage(main, win::WM_COMMAND, static_cast<win::WPARAM>(id), 0);
  }
  // The main frame has no inner frame window.
  void PostPriorsFrameMessage() override {}
  void PostViewCommand(CZor2View* view, int id) override {
    if (LiveView(view)) ui::PostMessage(view->m_hWnd, win::WM_COMMAND, static_cast<win::WPARAM>(id), 0);
  }
  bool IsViewCommandAllowed(CZor2View* view, int id) override {
    return LiveView(view) && view->AllowViewerCommand(static_cast<std::uint32_t>(id));
  }
  void ActivateModeCommand(CZor2View* view, int id) override {
    const auto command = static_cast<std::uint32_t>(id);
    // A null view is accepted, since the mode is global, but a view that was given must be live
    // and allow the command.
    if (view && (!LiveView(view) || !view->AllowViewerCommand(command))) return;
    // Pressing the key of a mode that is already active leaves it active; this is no toggle.
    if (IsGlobalCommandActive(command)) return;
    ActivateGlobalCommand(command);
  }
  void RunViewCommand(CZor2View* view, int id) override {
    if (!LiveView(view)) return;
    const auto command = static_cast<std::uint32_t>(id);
    // The view's own command comes first; the global one runs only if the view has none or its
    // command did not handle the message.
    if (!RunCommandObject(view->FindCommand(command), command))
      RunCommandObject(FindGlobalCommand(command), command);
  }
  void RunZoomCommand(CZor2View* view, int id) override {
    if (LiveView(view))
      view->OnCmdMsg(static_cast<win::UINT>(id), static_cast<int>(win::CN_COMMAND), nullptr, nullptr);
  }
  void PageSeries(CZor2View* view, int id) override {
    if (!LiveView(view)) return;
    // The ids come in pairs that pass the same step with opposite signs, 1 or 10; an id not listed
    // does nothing.
    switch (id) {
      case 32989: view->ScrollImages(1); break;
      case 32990: view->ScrollImages(-1); break;
      case 33016: view->ScrollImages(10); break;
      case 33017: view->ScrollImages(-10); break;
      case 33019: view->GoToLastPage(); break;
      case 33018: view->GoToFirstPage(); break;
      case 33340: view->ScrollForwardSixth(); break;
      case 33341: view->ScrollBackwardSixth(); break;
      default: break;
    }
  }
  void StepSeries(CZor2View* view, bool next) override {
    if (!LiveView(view)) return;
    if (next)
      view->ShowNextSeries(0, 0);
    else
      view->ShowPreviousSeries(0, 0);
  }
  // The view's handlers of these commands answer WM_COMMAND.
  void RunViewHandler(CZor2View* view, int id) override {
    // Sent, not posted, so the handler has finished when this returns.
    if (LiveView(view)) view->SendMessage(win::WM_COMMAND, static_cast<win::WPARAM>(id), 0);
  }
  bool RunFrameHandler(CZor2View*, int id) override {
    ui::Hwnd main = MainWindow();
    if (!main) return false;
    ui::SendMessage(main, win::WM_COMMAND, static_cast<win::WPARAM>(id), 0);
    // True says that a main window was there to receive the message, not that a handler acted on
    // it.
    return true;
  }
  void RunApplicationHandler(CZor2View*, int id) override {
    if (CZor2App* app = GetZorApp())
      app->OnCmdMsg(static_cast<win::UINT>(id), static_cast<int>(win::CN_COMMAND), nullptr, nullptr);
  }
  // The null view makes StudyHasRight use the focused view.
  bool HasStudyRight(const std::wstring& right) override { return StudyHasRight(nullptr, right); }
  void WarningBeep() override { ui::MessageBeep(win::MB_ICONWARNING); }
  bool IsCardiologyMode() override {
    CZor2App* app = GetZorApp();
    return app && app->IsCardioModeActive();
  }
  void ResetPerfCounters() override {}
  // The dialog needs the hanging protocols of the layout engine, which the application does
  // not load yet.
  void ShowApplyHangingProtocolDialog(CZor2View*) override {}
};

CAppKeyServices& Services() {
  // Never deleted, so the raw pointers handed out by InstallAppKeyServices can't dangle while
  // static objects are destroyed at exit.
  static CAppKeyServices* const services = new CAppKeyServices;  // lives with the process
  return *services;
}

// The document's orientation operations over its series' slices.
class CViewImageDocument final : public IImageCommandDocument {
 public:
  // Neither pointer is owned. The view is checked for life before use, but the document only for
  // null, so it must outlive the command that holds this object.
  CViewImageDocument(CZor2View* view, CZor2Doc* document) : m_view(view), m_document(document) {}

  void Flip(CZor2View*) override {
    ForEachSlice([](CSlice& slice) { slice.FlipVertically(); });
  }
  void Mirror(CZor2View*) override {
    ForEachSlice([](CSlice& slice) { slice.FlipHorizontally(); });
  }
  void Rotate(CZor2View*, bool anticlockwise) override {
    ForEachSlice([anticlockwise](CSlice& slice) {
      if (anticlockwise)
        slice.TurnQuarterBack();
      else
        slice.TurnQuarter();
    });
  }
  void SendEmptyEventToViews() override {
    if (m_document) m_document->UpdateAllViews(nullptr, 0, nullptr);
  }
  void InvalidatePanesAndUpdate() override {
    if (!LiveView(m_view)) return;
    // RefreshImages comes before the repaint so that the painting can use its result. The whole
    // window is then marked without erasing the background, and UpdateWindow paints at once.
    m_view->RefreshImages();
    ui::InvalidateRect(m_view->m_hWnd, nullptr, win::FALSE);
    m_view->UpdateWindow();
  }
  void RefreshImageViews(int, int) override {
    if (m_document) m_document->RefreshViews();
  }
  // The study window keeps its size: the image is fitted into it again.
  void AdaptFrameToRotation() override {}
  void SaveImage(CZor2View*) override {}

 private:
  template <typename Operation>
  void ForEachSlice(Operation operation) {
    if (!m_document) return;
    // The count is read once, so an operation must not add or remove images. Images of another
    // type or without a model slice are skipped.
    const int count = m_document->GetImageCount();
    for (int i = 0; i < count; ++i) {
      auto* image = dynamic_cast<CEnvelopeViewImage*>(m_document->GetImage(i));
      if (CSlice* slice = image ? image->GetModelSlice() : nullptr) operation(*slice);
    }
  }

  CZor2View* m_view;
  CZor2Doc* m_document;
};

// A command object that owns the document face it works on.
struct SDocumentHolder {
  CViewImageDocument face;
};
// The holder must stay the first base. Bases are built in the order listed, so face already exists
// when Command's constructor receives its address; as an ordinary member it would be built after
// Command.
template <typename Command>
class COwningCmd final : private SDocumentHolder, public Command {
 public:
  // The extra arguments go before the document face: CFlipCmd gets only the face, CRotateCmd its
  // command id and then the face.
  template <typename... Args>
  COwningCmd(CZor2View* view, CZor2Doc* document, Args... args)
      : SDocumentHolder{CViewImageDocument(view, document)}, Command(args..., &face), m_view(view) {}
  // The qualifier is needed because Command is a template parameter, and a plain Execute would not
  // be looked up in that base.
  void ThreadProc() override { Command::Execute(m_view); }

 private:
  CZor2View* m_view;
};

}  // namespace

void InstallAppKeyServices() {
  CUIConfig& config = CUIConfig::Create();
  InstallKeyActionTable();
  CAppKeyServices& services = Services();
  SetKeyActionServices(&services);
  SetKeyExecutorShell(&services);
  SetViewInputServices(&services);
  // The defaults are built last, when the action table and all three service pointers are in
  // place.
  config.BuildDefaults();
}

bool ExecuteFrameKey(bool mdiClient, unsigned int message, std::uintptr_t key, std::intptr_t data) {
  // Stays null for the frame itself, and also when there is no active child or its view is of
  // another type; the key is dispatched all the same.
  CZor2View* view = nullptr;
  if (mdiClient)
    if (CMainFrame* frame = ::GetMainFrame())
      if (ui::MdiChildWnd* child = frame->MDIGetActive()) view = dynamic_cast<CZor2View*>(child->GetActiveView());
  return DispatchKeyToExecutor(view, static_cast<win::UINT>(message), static_cast<win::WPARAM>(key),
                               static_cast<win::LPARAM>(data));
}

void RemoveAppKeyServices() {
  // Clears the pointers in the reverse order of installation; the services object itself stays
  // alive.
  SetViewInputServices(nullptr);
  SetKeyExecutorShell(nullptr);
  SetKeyActionServices(nullptr);
}

void RegisterImageCommands(CZor2View* view, CZor2Doc* document) {
  // Leaves before anything is allocated, as there would be no view to take the commands. A null
  // document is tolerated: the commands then find no slices.
  if (!view) return;
  view->RegisterCommand(new COwningCmd<CFlipCmd>(view, document));
  view->RegisterCommand(new COwningCmd<CMirrorCmd>(view, document));
  // Both rotations use the same class; the id passed in tells them apart.
  view->RegisterCommand(new COwningCmd<CRotateCmd>(view, document, static_cast<std::uint32_t>(ID_ROTATE)));
  view->RegisterCommand(new COwningCmd<CRotateCmd>(view, document, static_cast<std::uint32_t>(ID_ROTATEANTICLOCK)));
  view->RegisterCommand(NewOverlayCycleCommand(view, document));
}
