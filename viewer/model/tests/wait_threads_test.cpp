/*
 * Checks WaitThreadTermination with real threads: it answers the largest exit code, 0 for an empty
 * list, and 1 when a quit message cuts the wait short.
 */
#include "viewer/model/wait_threads.h"

#include <gtest/gtest.h>

#include "platform/sync/message.h"
#include "platform/sync/thread.h"
#include "platform/sync/waitable.h"

namespace {

// With go null the thread ends at once; otherwise it blocks until the test sets the event.
struct Job {
  DWORD code;
  plat::Event* go;
};

DWORD RunJob(void* argument) {
  auto* job = static_cast<Job*>(argument);
  if (job->go) job->go->Wait(INFINITE);
  return job->code;
}

TEST(WaitThreadTermination, AnswersTheLargestExitCode) {
  // The largest code sits in the middle, so answering the first or the last thread's code would
  // fail.
  Job jobs[3] = {{0, nullptr}, {5, nullptr}, {3, nullptr}};
  plat::Thread threads[3];
  plat::Thread* handles[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(threads[i].Create(&RunJob, &jobs[i]));
    handles[i] = &threads[i];
  }
  EXPECT_EQ(WaitThreadTermination(handles, 3), 5);
  EXPECT_EQ(WaitThreadTermination(handles, 0), 0);
}

TEST(WaitThreadTermination, AQuitMessageEndsTheWait) {
  plat::Event go(true, false);
  Job job{9, &go};
  plat::Thread thread;
  ASSERT_TRUE(thread.Create(&RunJob, &job));
  plat::Thread* handle = &thread;
  // Posted before the wait while the thread is still held, so the 1 can't be an exit code; the
  // thread's own is 9.
  plat::PostQuitMessage(0);
  EXPECT_EQ(WaitThreadTermination(&handle, 1), 1);
  // The thread uses job and go on this stack frame, so it must be released and joined before they
  // go out of scope.
  go.Set();
  thread.Join(INFINITE);
}

}  // namespace
