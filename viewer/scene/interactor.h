// Interactors and input dispatch: input events, the interactor state machine, the dispatch
// interactor that holds a graphic's interactors, and the per-view input manager that turns
// mouse messages into events, offers them in a fixed order (running interactors, the tree,
// the view's interactors), holds the mouse capture, chooses the cursor and routes commands.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"
#include "viewer/scene/sharable.h"

class CCommand;
class CGraphic;
class CGraphicView;
class CInputManager;
struct IInteractorFilter;

// One input event on its way through a dispatch. The manager, view and graphic pointers are plain
// and own nothing, so a copy kept after the dispatch has its values but does not keep those
// objects alive.
class CInputEvent {
 public:
  enum Kind : std::int32_t {
    kInternal = 0,
    kMove = 1,
    kButtonDown = 2,
    kButtonUp = 3,
    kDoubleClick = 4,
    kMouseLeave = 5,
    kMouseHover = 6,
    kWheel = 7
  };
  enum Button : std::uint8_t { kLeft = 0, kRight = 1, kMiddle = 2, kNone = 255 };

  virtual ~CInputEvent() = default;
  virtual bool HasPosition() { return true; }

  CInputManager* m_manager = nullptr;
  CGraphicView* m_view = nullptr;
  CGraphic* m_current = nullptr;
  std::uint32_t m_keyFlags = 0;
  std::int32_t m_time = -1;
  // In client coordinates whatever the message carried: a wheel message holds a screen position,
  // which is converted before it is stored here.
  plat::ui::Point m_client;
  plat::ui::Point m_point;
  std::int32_t m_kind = kInternal;
  // Lets the event go on to those who come after an interactor that took it. When the pass-on
  // comes from the tree, the view reports the event as not handled even if an interactor started
  // on it; from a view interactor it still counts as handled.
  bool m_passOn = false;
  std::uint8_t m_button = kNone;
  std::int32_t m_wheelDelta = 0;
};

class CMouseEvent : public CInputEvent {};

// An event made to abort interactors outside of input.
class CInternalEvent : public CInputEvent {
 public:
  explicit CInternalEvent(CGraphic* graphic);
};

// The count starts at 0 and the last Release deletes, so a new interactor has to go into a
// cfc::ref before it is passed to code that may take and drop a reference.
class CInteractor : public plat::ui::Object, public refcountable<CInteractor> {
  UI_DECLARE_DYNAMIC(CInteractor)
 public:
  enum State : std::int16_t { kIdle = 0, kRunning = 1, kLost = 2, kAborted = 3 };

  CInteractor() = default;
  ~CInteractor() override = default;

  virtual void SetGraphic(CGraphic* graphic) { m_graphic = graphic; }
  virtual bool IsEnabled(CInputManager* manager);
  virtual bool IsBackground() { return m_background != 0; }
  virtual int GetCaptureLevel(int state);
  virtual void StartOn(plat::ui::Object* target, CInputEvent& event);
  virtual void FinishOn(plat::ui::Object* target, CInputEvent& event);
  virtual int Cancel(CInputEvent& event);
  virtual int CancelInternal();
  virtual int GetStateMask();
  virtual plat::ui::win::HCURSOR GetCursor(int x, int y);
  virtual bool OnInputEvent(CInputEvent& event, int lowest, int highest);
  // Answers which interactor the event would start, without starting it; the cursor is chosen this
  // way for a left press that has not happened.
  virtual CInteractor* GetInteractorToStart(CInputEvent& event, int lowest, int highest,
                                            IInteractorFilter* filter);
  // The list calls have empty defaults, so a plain interactor can be asked the same things as a
  // CDispatchInteractor. Add takes no reference here, so what is passed to it is not kept.
  virtual int GetCount() { return 0; }
  virtual CInteractor* GetAt(int index);
  virtual void Add(CInteractor* interactor) { (void)interactor; }
  virtual void RemoveRange(int first, int last) { (void)first, (void)last; }
  virtual void Remove(CInteractor* interactor) { (void)interactor; }
  virtual void RemoveAll() {}
  virtual void Disconnect(CGraphic* graphic);
  virtual std::uint8_t GetOption() { return m_option; }
  virtual const std::wstring& GetFirstText() { return m_firstText; }
  virtual const std::wstring& GetSecondText() { return m_secondText; }
  virtual std::int32_t GetUserValue() { return m_userValue; }
  virtual void SetUserValue(std::int32_t value) { m_userValue = value; }
  virtual plat::ui::Object* GetStartTarget(CInputEvent& event);
  virtual plat::ui::Object* GetTarget(CInputEvent& event);
  virtual bool IsStartEvent(CInputEvent& event) = 0;
  virtual bool IsFinishEvent(CInputEvent& event) = 0;
  virtual bool IsCancelEvent(CInputEvent& event);
  virtual bool TryStart(CInputEvent& event);
  virtual bool CheckFinish(CInputEvent& event);
  virtual bool CheckCancel(CInputEvent& event);
  virtual bool Track(CInputEvent& event);
  virtual bool TrackOutside(CInputEvent& event);
  virtual void Start(plat::ui::Object* target, CInputEvent& event);
  virtual void Move(plat::ui::Object* target, CInputEvent& event);
  virtual void Finish(plat::ui::Object* target, CInputEvent& event);
  virtual void Leave(plat::ui::Object* target, CInputEvent& event);
  virtual void Enter(plat::ui::Object* target, CInputEvent& event);
  virtual void Abort(CInputEvent& event);

  CGraphic* GetGraphic() const { return m_graphic; }
  int GetState() const { return m_state; }
  // kLost counts as running too; comparing the state with kRunning alone would miss an interactor
  // in that state.
  bool IsRunning() const { return m_state == kRunning || m_state == kLost; }
  int GetPriority() const { return m_priority; }
  // Kept in 16 bits, so 40000 would become -25536 and change the order. A group's interactor of
  // priority 150 sees an event before the group's children, one of 50 after them.
  void SetPriority(int priority) { m_priority = static_cast<std::int16_t>(priority); }
  void SetCursor(plat::ui::win::HCURSOR cursor) { m_cursor = cursor; }
  void SetBackground(bool on) { m_background = on ? 1 : 0; }

 protected:
  // A plain pointer without a reference: it does not keep the graphic alive and must not be used
  // once the graphic is gone.
  CGraphic* m_graphic = nullptr;
  plat::ui::Object* m_target = nullptr;
  std::int16_t m_state = kIdle;
  std::int16_t m_priority = 0;
  std::uint8_t m_option = 0;
  std::wstring m_firstText;
  std::wstring m_secondText;
  std::int32_t m_userValue = 0;
  plat::ui::win::HCURSOR m_cursor = nullptr;
  // Non-zero leaves the cursor free to change while this interactor runs; a running foreground
  // interactor freezes it.
  std::uint8_t m_background = 0;
};

// Holds several interactors behind the interface of one. Both event tests answer false, since it
// is the children that start and finish. An exception from a child ends the walk and is reported
// as debug text.
class CDispatchInteractor : public CInteractor {
  UI_DECLARE_DYNAMIC(CDispatchInteractor)
 public:
  explicit CDispatchInteractor(int capacity = 3);
  ~CDispatchInteractor() override;

  void SetGraphic(CGraphic* graphic) override;
  int GetStateMask() override;
  bool OnInputEvent(CInputEvent& event, int lowest, int highest) override;
  CInteractor* GetInteractorToStart(CInputEvent& event, int lowest, int highest,
                                    IInteractorFilter* filter) override;
  int GetCount() override { return static_cast<int>(m_children.size()); }
  CInteractor* GetAt(int index) override;
  void Add(CInteractor* interactor) override;
  void RemoveRange(int first, int last) override;
  void Remove(CInteractor* interactor) override;
  void RemoveAll() override;
  void Disconnect(CGraphic* graphic) override;
  bool IsStartEvent(CInputEvent&) override { return false; }
  bool IsFinishEvent(CInputEvent&) override { return false; }

 private:
  std::vector<cfc::ref<CInteractor>> m_children;
};

// Handles one dispatch at a time: a message that arrives during it, such as one sent from an
// interactor's own handler, is dropped and not queued.
class CInputManager : public plat::ui::Window {
 public:
  explicit CInputManager(CGraphicView* view);
  CInputManager();
  ~CInputManager() override;

  virtual CCommand* FindCommand(std::uint32_t id);
  virtual void Activate(CInteractor* interactor, int level);
  // Off the view window's thread (a loader removing a graphic whose interactor runs), the
  // deactivation is posted to that thread: the active list and the capture belong to it.
  virtual void Deactivate(CInteractor* interactor, int level);
  virtual void ClearActive();

  plat::ui::win::BOOL OnWndMsg(plat::ui::win::UINT message, plat::ui::win::WPARAM wParam,
                               plat::ui::win::LPARAM lParam,
                               plat::ui::win::LRESULT* pResult) override;
  plat::ui::win::BOOL OnCmdMsg(plat::ui::win::UINT nID, int nCode, void* pExtra,
                               plat::ui::CmdHandlerInfo* pHandlerInfo) override;

  bool DispatchEvent(CInputEvent& event);
  void UpdateCursor(CInputEvent& event);
  CInteractor* ChooseCursorInteractor(CInputEvent& event, IInteractorFilter* filter);
  void AddViewInteractor(CInteractor* interactor);
  void RegisterCommand(std::uint32_t id, CCommand* command);
  bool ActivateCommand(std::uint32_t id);
  bool DeactivateCommand(std::uint32_t id);
  void SetCursorTracking(bool on) { m_cursorTracking = on; }

  CGraphicView* GetView() const { return m_view; }
  int GetCaptureCount() const { return m_captureCount; }
  // May include interactors that have already ended, because they stay listed until the next
  // dispatch purges them.
  int GetActiveCount() const { return static_cast<int>(m_active.size()); }
  bool IsBusy() const { return m_busy; }
  // Deactivations posted from other threads and not yet carried out.
  int GetPendingDeactivations();

 private:
  // The reference keeps the interactor alive until the view's thread gets to it, even if its
  // graphic lets go meanwhile. The count is atomic, so another thread may take it.
  struct SPendingDeactivation {
    cfc::ref<CInteractor> interactor;
    int level;
  };
  void ChooseCursorAfter(const CInputEvent& event);
  bool OnViewThread() const;
  void RunPendingDeactivations();

  CGraphicView* m_view = nullptr;
  // In start order, which is also the order in which running interactors get an event. The
  // references keep an interactor from being deleted while it is listed, even if its graphic drops
  // it.
  std::vector<cfc::ref<CInteractor>> m_active;
  std::vector<cfc::ref<CInteractor>> m_viewInteractors;
  std::map<std::uint32_t, cfc::ref<CCommand>> m_commands;
  // Counts the capturing interactors, while the window captures the mouse once for all of them:
  // two give 2, and the capture is released when the count is back at 0.
  std::int32_t m_captureCount = 0;
  // Has to be cleared even when an exception ends a dispatch; left set, it would make later
  // messages look nested and be dropped.
  bool m_busy = false;
  bool m_cursorTracking = false;
  std::mutex m_pendingLock;
  std::vector<SPendingDeactivation> m_pending;
};

bool IsCommandActive(CInputManager* manager, std::uint32_t id);
bool IsCommandDisabled(CInputManager* manager, std::uint32_t id);
CInputManager* GetInputManager(CGraphicView* view);
CInputManager* GetInputManagerOf(CGraphic* graphic);

// Cursors: the application's resource cursors, cached for the process; the view cursor.
plat::ui::win::HCURSOR LoadCachedCursor(std::uint16_t resourceId);
// The view answers WM_SETCURSOR with this cursor, so it holds when the system asks again as the
// mouse moves.
void SetViewCursor(plat::ui::win::HCURSOR cursor);
plat::ui::win::HCURSOR GetViewCursor();
// The arrow cursor the graphic view registers its class with (the standard arrow before).
plat::ui::win::HCURSOR GetArrowCursor();
void SetArrowCursor(plat::ui::win::HCURSOR cursor);
