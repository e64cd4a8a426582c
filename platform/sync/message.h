// Per-thread message queues. A thread's queue is created the first time the thread itself
// uses one of the calls below (PeekMessage is the usual way to make sure it exists) and goes
// away when the thread ends. Delivery order: messages sent with SendThreadMessage are handled
// first (inside GetMessage, PeekMessage and every wait below, never returned), then posted
// messages in FIFO order, then the quit request of PostQuitMessage.
#pragma once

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


struct Msg {
  void* window = nullptr;  // the target window; null for thread messages
  std::uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  std::uint32_t time = 0;  // milliseconds (steady clock) when queued
};

// Receives the calling thread's dispatched and sent messages.
class MessageHandler {
 public:
  virtual LResult HandleMessage(const Msg& msg) = 0;

 protected:
  ~MessageHandler() = default;
};

// Installs the handler of the calling thread; returns the previous one.
MessageHandler* SetMessageHandler(MessageHandler* handler);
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

// Waits for a posted message in [filterMin, filterMax] (0, 0: any) and removes it. Returns
// 1, 0 for WM_QUIT (msg->wParam holds the exit code), -1 for a null msg.
int GetMessage(Msg* msg, std::uint32_t filterMin = 0, std::uint32_t filterMax = 0);
// As GetMessage without waiting; flags PM_REMOVE or PM_NOREMOVE. False when none matches.
bool PeekMessage(Msg* msg, std::uint32_t filterMin, std::uint32_t filterMax, std::uint32_t flags);
// Waits until a posted message (or quit request) is in the queue, handling sent messages.
bool WaitMessage();
// Waits for any of 0..63 objects or a posted message: WAIT_OBJECT_0+i (WAIT_ABANDONED_0+i)
// for object i, WAIT_OBJECT_0+count when a message is in the queue, WAIT_TIMEOUT or
// WAIT_FAILED. Sent messages are handled during the wait.
DWORD MsgWaitMany(Waitable* const* objects, DWORD count, DWORD timeout);

// A thread with a message loop: GetMessage and dispatch to HandleMessage until WM_QUIT,
// calling OnIdle while the queue is empty. The owner calls Quit and Join before destroying a
// derived object; the base destructor does both as a last resort.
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
  DWORD Id() const { return thread_.Id(); }
  Thread& GetThread() { return thread_; }

  LResult HandleMessage(const Msg& msg) override;

 protected:
  virtual bool InitInstance() { return true; }
  // The loop; returns the exit code of WM_QUIT.
  virtual int Run();
  // Called while the queue is empty with a count from 0; true asks for another call.
  virtual bool OnIdle(long count);
  // Its result is the thread's exit code; runResult is Run's (0 when InitInstance failed).
  virtual DWORD ExitInstance(int runResult) { return static_cast<DWORD>(runResult); }

 private:
  static DWORD Entry(void* self);
  Thread thread_;
  Event ready_{true};
  bool abort_ = false;
};

}  // namespace plat
