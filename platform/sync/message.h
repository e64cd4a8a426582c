// Per-thread message queues. A thread's queue is created the first time the thread itself
// uses one of the calls below (PeekMessage is the usual way to make sure it exists) and goes
// away when the thread ends. Delivery order: messages sent with SendThreadMessage are handled
// first (inside GetMessage, PeekMessage and every wait below, never returned), then posted
// messages in FIFO order, then input messages, then WM_PAINT and WM_TIMER made up by the
// thread's MessageSource, then the quit request of PostQuitMessage.
//
// Messages may name a window (Msg::window, an opaque handle of the window layer). Filters take
// a window: null for every message of the thread, kThreadMessages for messages without a
// window only, else that window and, through the window layer's matcher, its descendants.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/base/status.h"
#include "platform/sync/thread.h"

namespace plat {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t WM_APP = 0x8000;

inline constexpr std::uint32_t PM_NOREMOVE = 0;
inline constexpr std::uint32_t PM_REMOVE = 1;
inline constexpr std::uint32_t PM_NOYIELD = 2;

struct Msg {
  void* window = nullptr;  // the target window; null for thread messages
  std::uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  std::uint32_t time = 0;  // milliseconds (steady clock) when queued
  std::int32_t ptX = 0;    // cursor position in screen coordinates when queued
  std::int32_t ptY = 0;
  std::uint32_t flags = 0;  // for the window layer; kept as queued
};

// Window filter that takes only messages without a window.
inline void* const kThreadMessages = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

// The window layer's part in queue handling, installed once for the process.
struct WindowSupport {
  // Runs a dispatched message that names a window through its window procedure.
  LResult (*dispatch)(const Msg& msg) = nullptr;
  // The same for a message sent to the thread (SendThreadMessage, SendNotifyThreadMessage).
  LResult (*sent)(const Msg& msg) = nullptr;
  // Whether a message for `window` passes a filter naming `filter` (itself or a descendant).
  // Called with queue locks held: it must not post, send or wait.
  bool (*matches)(void* filter, void* window) = nullptr;
};
void SetWindowSupport(const WindowSupport& support);

// Paint and timer messages of one thread, made up when the queue holds nothing else. Called
// only on the owning thread, without queue locks.
class MessageSource {
 public:
  // A WM_PAINT for a window in the filter; it stays until the window is painted.
  virtual bool PeekPaint(void* window, std::uint32_t lo, std::uint32_t hi, Msg* msg) = 0;
  // A due WM_TIMER in the filter; remove clears its due mark.
  virtual bool PeekTimer(void* window, std::uint32_t lo, std::uint32_t hi, bool remove,
                         Msg* msg) = 0;
  // Milliseconds until the next timer in the filter is due: 0 when one is due, INFINITE
  // without one.
  virtual DWORD NextTimerDue(void* window, std::uint32_t lo, std::uint32_t hi) = 0;

 protected:
  ~MessageSource() = default;
};

// Installs the calling thread's source (null: none) and returns the previous one.
MessageSource* SetMessageSource(MessageSource* source);
// Makes the thread's waits look at its source again (a window became invalid, a timer was set,
// a test clock moved). False with ERROR_INVALID_THREAD_ID when the thread has no queue.
bool WakeThread(DWORD threadId);
// Queues an input message (mouse, keyboard) behind the posted ones. A WM_MOUSEMOVE replaces a
// WM_MOUSEMOVE for the same window still last in the input queue.
bool PostInputMessage(DWORD threadId, const Msg& msg);

// Receives the calling thread's dispatched and sent messages.
class MessageHandler {
 public:
  virtual LResult HandleMessage(const Msg& msg) = 0;

 protected:
  ~MessageHandler() = default;
};

// Installs the handler of the calling thread; returns the previous one.
MessageHandler* SetMessageHandler(MessageHandler* handler);
MessageHandler* GetMessageHandler();
// Hands a message to the calling thread's handler; 0 without one.
LResult DispatchMessage(const Msg& msg);

// False with ERROR_INVALID_THREAD_ID when the thread has no queue (a thread posting to
// itself gets one).
bool PostThreadMessage(DWORD threadId, std::uint32_t message, WParam wParam, LParam lParam);
bool PostThreadMessage(DWORD threadId, const Msg& msg);
// Asks the calling thread's loop to end: GetMessage returns WM_QUIT with exitCode once no
// posted message is left.
void PostQuitMessage(int exitCode);

// Hands the message to the thread's handler on that thread and waits for the result. A
// thread sending to itself calls its handler directly. While waiting, messages sent to the
// sender are handled. Fails with ERROR_INVALID_THREAD_ID (no queue), ERROR_TIMEOUT (the
// result is then discarded) or ERROR_REQUEST_ABORTED (the thread ended first).
bool SendThreadMessage(DWORD threadId, std::uint32_t message, WParam wParam, LParam lParam,
                       LResult* result = nullptr, DWORD timeout = INFINITE);
// The same for a full message (a window message goes through the window layer's dispatch).
bool SendThreadMessage(DWORD threadId, const Msg& msg, LResult* result = nullptr,
                       DWORD timeout = INFINITE);
// Queues the message as sent and returns at once; the receiver handles it as a sent message.
// A thread sending to itself handles it directly.
bool SendNotifyThreadMessage(DWORD threadId, const Msg& msg);
// True while the calling thread handles a message sent by another thread.
bool InSendMessage();
// Releases the sender of the message being handled with this result; later results of the
// handler are discarded. False when no other thread waits for the current message.
bool ReplyMessage(LResult result);

// Waits for a posted message in [filterMin, filterMax] (0, 0: any) and removes it. Returns
// 1, 0 for WM_QUIT (msg->wParam holds the exit code), -1 for a null msg.
int GetMessage(Msg* msg, std::uint32_t filterMin = 0, std::uint32_t filterMax = 0);
// The same with a window filter (see above); paint, timer and input messages are taken too.
int GetMessage(Msg* msg, void* window, std::uint32_t filterMin, std::uint32_t filterMax);
// As GetMessage without waiting; flags PM_REMOVE or PM_NOREMOVE. False when none matches.
bool PeekMessage(Msg* msg, std::uint32_t filterMin, std::uint32_t filterMax, std::uint32_t flags);
bool PeekMessage(Msg* msg, void* window, std::uint32_t filterMin, std::uint32_t filterMax,
                 std::uint32_t flags);
// Waits until a posted message (or quit request) is in the queue, handling sent messages.
bool WaitMessage();
// Waits for any of 0..63 objects or a posted message: WAIT_OBJECT_0+i (WAIT_ABANDONED_0+i)
// for object i, WAIT_OBJECT_0+count when a message is in the queue, WAIT_TIMEOUT or
// WAIT_FAILED. Sent messages are handled during the wait.
DWORD MsgWaitMany(Waitable* const* objects, DWORD count, DWORD timeout);

// A thread with a message loop: GetMessage and dispatch to HandleMessage until WM_QUIT,
// calling OnIdle while the queue is empty. The owner calls Quit and Join before destroying a
// derived object; the base destructor does both as a last resort. Execute runs the same on the
// calling thread (the application's main thread).
class MessageThread : public MessageHandler {
 public:
  MessageThread() = default;
  MessageThread(const MessageThread&) = delete;
  MessageThread& operator=(const MessageThread&) = delete;
  virtual ~MessageThread();

  // Starts the thread and returns once its queue exists, so that posts reach it.
  bool Start(int priority = kPriorityNormal, const std::string& name = {});
  // Posts WM_QUIT with the exit code.
  bool Quit(int exitCode = 0);
  DWORD Join(DWORD timeout) { return thread_.Join(timeout); }
  // The thread running the loop: the started thread, or the caller of Execute.
  DWORD Id() const;
  // Runs InitInstance, Run and ExitInstance on the calling thread and returns the exit code.
  DWORD Execute();
  Thread& GetThread() { return thread_; }

  LResult HandleMessage(const Msg& msg) override;

 protected:
  virtual bool InitInstance() { return true; }
  // The loop; returns the exit code of WM_QUIT.
  virtual int Run();
  // Called while the queue is empty with a count from 0; true asks for another call.
  virtual bool OnIdle(long count);
  // Takes one message and dispatches it unless PreTranslateMessage consumed it; false on
  // WM_QUIT (its exit code is then in LastMessage().wParam).
  virtual bool PumpMessage();
  // True when a message consumed the dispatch (it is not dispatched).
  virtual bool PreTranslateMessage(Msg& msg) {
    (void)msg;
    return false;
  }
  // Whether the message starts idle processing afresh: not for WM_PAINT, the caret's system
  // timer (0x0118) or a mouse move to the position of the previous one.
  virtual bool IsIdleMessage(const Msg& msg);
  const Msg& LastMessage() const { return last_; }
  Msg& LastMessage() { return last_; }
  // Its result is the thread's exit code; runResult is Run's (0 when InitInstance failed).
  virtual DWORD ExitInstance(int runResult) { return static_cast<DWORD>(runResult); }

 private:
  static DWORD Entry(void* self);
  DWORD Main();
  Thread thread_;
  Event ready_{true};
  bool abort_ = false;
  std::atomic<DWORD> running_{0};  // id of the thread in Execute
  Msg last_;
  std::int32_t lastMoveX_ = -1, lastMoveY_ = -1;
  bool hadMove_ = false;
};

}  // namespace plat
