// The process lock's calls held back until their thread has left the lock, and the message
// boxes that use them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "msgbox.h"
#include "msgboxwatch.h"
#include "processlock.h"

namespace {

// Record is passed as a plain function pointer, so what it sees is kept in this global: each
// call's text, whether the lock was held then, and the thread it ran on.
struct Seen {
  std::vector<std::wstring> calls;
  std::vector<bool> lockHeld;
  std::vector<DWORD> threads;
};
Seen g_seen;

void Record(const wchar_t* first, const wchar_t* second) {
  g_seen.calls.push_back(std::wstring(first) + L"/" + second);
  g_seen.lockHeld.push_back(tessel::ProcessLockHeldByThisThread());
  g_seen.threads.push_back(GetCurrentThreadId());
}

class ProcessLockTest : public ::testing::Test {
 protected:
  // Each test starts with nothing recorded.
  void SetUp() override { g_seen = Seen(); }
};

TEST_F(ProcessLockTest, CallsWaitForTheOutermostReleaseAndKeepTheirOrder) {
  EXPECT_FALSE(tessel::ProcessLockHeldByThisThread());
  // With no lock held the call runs at once, inside RunAfterProcessLockReleased.
  tessel::RunAfterProcessLockReleased(&Record, L"free", L"0");
  EXPECT_EQ(g_seen.calls, std::vector<std::wstring>{L"free/0"}) << "without the lock: at once";

  g_seen = Seen();
  {
    // The guards nest: only the outermost release runs the queued calls, including the one queued
    // under the inner guard, in the order they were queued.
    tessel::ProcessLockGuard outer;
    EXPECT_TRUE(tessel::ProcessLockHeldByThisThread());
    tessel::RunAfterProcessLockReleased(&Record, L"outer", L"1");
    {
      tessel::ProcessLockGuard inner;
      tessel::RunAfterProcessLockReleased(&Record, L"inner", L"2");
    }
    EXPECT_TRUE(g_seen.calls.empty()) << "an inner release runs nothing";
    tessel::RunAfterProcessLockReleased(&Record, L"outer", L"3");
  }
  EXPECT_EQ(g_seen.calls, (std::vector<std::wstring>{L"outer/1", L"inner/2", L"outer/3"}));
  // Every call ran after the lock was already released, not while the outermost guard still held
  // it.
  EXPECT_EQ(g_seen.lockHeld, (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(tessel::ProcessLockHeldByThisThread());
}

struct Other {
  HANDLE queued;
  HANDLE release;
  DWORD id;
};

// Holds the lock, queues a call, then waits; the call runs when `lock` is destroyed on return, on
// this thread.
DWORD WINAPI QueueOnAnotherThread(void* parameter) {
  auto* other = static_cast<Other*>(parameter);
  other->id = GetCurrentThreadId();
  tessel::ProcessLockGuard lock;
  tessel::RunAfterProcessLockReleased(&Record, L"other", L"thread");
  SetEvent(other->queued);
  WaitForSingleObject(other->release, INFINITE);
  return 0;
}

// A call runs on the thread that queued it, when that thread leaves the lock.
TEST_F(ProcessLockTest, CallsRunOnTheirOwnThread) {
  Other other{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
  HANDLE thread = CreateThread(nullptr, 0, &QueueOnAnotherThread, &other, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // A 10-second limit makes a stuck thread fail the test instead of hanging it.
  ASSERT_EQ(WaitForSingleObject(other.queued, 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(tessel::ProcessLockHeldByThisThread()) << "the other thread's hold is not this thread's";
  // The call queued by the other thread must not run while that thread still holds the lock.
  EXPECT_TRUE(g_seen.calls.empty());
  SetEvent(other.release);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(g_seen.calls, std::vector<std::wstring>{L"other/thread"});
  // The call ran on the thread that queued it, not on the test's thread.
  EXPECT_EQ(g_seen.threads, std::vector<DWORD>{other.id});
  CloseHandle(thread);
  CloseHandle(other.queued);
  CloseHandle(other.release);
}

// A box at the end of an operation comes once the lock is free: while it waits, another thread
// can take the lock.
TEST_F(ProcessLockTest, BoxAfterUnlockComesOnceTheLockIsFree) {
  tessel_test::MessageBoxWatcher watcher;
  ASSERT_TRUE(watcher.installed());
  {
    tessel::ProcessLockGuard lock;
    // The box is only queued here; it appears when the guard's scope ends.
    tessel::ShowMessageBoxAfterUnlock(L"Не хватает места в открытой памяти токена!", L"Ошибка 10.2");
    EXPECT_TRUE(watcher.Boxes().empty()) << "no box while the lock is held";
  }
  ASSERT_EQ(watcher.Boxes().size(), 1u);
  EXPECT_EQ(watcher.Count(L"Не хватает места в открытой памяти токена!", L"Ошибка 10.2"), 1u);
  // The box has no owner window and offers only an OK button.
  EXPECT_FALSE(watcher.Boxes()[0].hasOwner);
  EXPECT_EQ(watcher.Boxes()[0].buttons, std::vector<int>{IDOK});

  // With no lock held the box comes at once, and an empty title is allowed.
  tessel::ShowMessageBoxAfterUnlock(L"Пин-код токена успешно изменен!", L"");
  EXPECT_EQ(watcher.Count(L"Пин-код токена успешно изменен!", L""), 1u) << "without the lock: at once";
}

}  // namespace
