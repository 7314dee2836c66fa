// The token reader under threads of the host: two carriers on two tokens used at once, and a
// message box that waits for the user on one thread while the other thread goes on. The
// handlers are called straight from the threads (the stand-in host watches the boxes of its
// own thread only).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "debuglogfile.h"
#include "handlerfixture.h"

namespace handler_test {
namespace {

using standin_host::StandinHost;

constexpr char kSecondSerial[] = "TS00000000000002";
constexpr wchar_t kSecondCarrier[] = L"Tessel4200_TS00000000000002";
constexpr wchar_t kNewPinW[] = L"864209753186";

// Handler calls from a thread of its own: records and buffers are the thread's, and every call
// must keep to its record.
class ThreadHost {
 public:
  explicit ThreadHost(const HostTable* table) : table_(table) {}

  uint32_t Call(uint32_t code, void* context, Record& record) {
    const standin_host::HostHandler handler = StandinHost::Find(table_, code);
    if (handler == nullptr) return Fail("no handler for a code");
    const uint32_t status = handler(context, record.Data());
    if (!record.GuardIntact()) Fail("a handler wrote past its record");
    return status;
  }
  uint32_t Open(void* context, const std::wstring& name, bool create) {
    Record r = RecordFor(READER_FUN_OPEN);
    GuardedBuffer text = GuardedBuffer::Text(name);
    uint32_t mode = create ? 0x8 : 0;
    r.Set("mode_bits", 32).SetPointer("mode", &mode).Set("name_length", name.size()).SetPointer("name", text.Wide());
    return Call(READER_FUN_OPEN, context, r);
  }
  uint32_t Close(void* context) {
    Record r = RecordFor(READER_FUN_CLOSE);
    return Call(READER_FUN_CLOSE, context, r);
  }
  uint32_t PasswdChange(void* context, const wchar_t* newPin) {
    Record r = RecordFor(READER_FUN_PASSWD_CHANGE);
    GuardedBuffer text = GuardedBuffer::Text(newPin);
    r.SetPointer("new_pin", text.Wide());
    return Call(READER_FUN_PASSWD_CHANGE, context, r);
  }
  uint32_t Chsize(void* context, uintptr_t length) {
    Record r = RecordFor(READER_FUN_CHSIZE);
    r.Set("new_length", length);
    return Call(READER_FUN_CHSIZE, context, r);
  }
  uint32_t Write(void* context, const std::string& data) {
    Record r = RecordFor(READER_FUN_WRITE);
    GuardedBuffer buffer = GuardedBuffer::Bytes(data);
    r.Set("offset", 0).Set("length", data.size()).SetPointer("buffer", buffer.Data());
    const uint32_t status = Call(READER_FUN_WRITE, context, r);
    if (status == 0 && r.Get("length") != 0) Fail("WRITE left bytes unwritten");
    return status;
  }
  uint32_t Length(void* context, uintptr_t* length) {
    Record r = RecordFor(READER_FUN_LENGTH);
    const uint32_t status = Call(READER_FUN_LENGTH, context, r);
    *length = r.Get("length");
    return status;
  }
  uint32_t Read(void* context, uintptr_t wanted, std::string* data, uintptr_t* left) {
    Record r = RecordFor(READER_FUN_READ);
    GuardedBuffer buffer(wanted);
    r.Set("offset", 0).Set("length", wanted).SetPointer("buffer", buffer.Data());
    const uint32_t status = Call(READER_FUN_READ, context, r);
    if (!buffer.GuardIntact()) Fail("READ wrote past the host's buffer");
    *left = r.Get("length");
    *data = buffer.Content().substr(0, wanted - (*left <= wanted ? *left : wanted));
    return status;
  }
  const std::string& error() const { return error_; }
  uint32_t Fail(const std::string& what) {
    if (error_.empty()) error_ = what;
    return standin_host::kNotCalled;
  }

 private:
  const HostTable* table_;
  std::string error_;
};

// A file content of its own for every round: every byte value, lengths from 1 to 1500.
std::string RoundContent(uint32_t seed, int round) {
  uint32_t state = seed * 2654435761u + static_cast<uint32_t>(round) * 40503u + 1;
  const size_t length = 1 + (state >> 7) % 1500;
  std::string content(length, '\0');
  for (auto& byte : content) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return content;
}

// Writes the file and reads it back, `rounds` times, each byte checked.
struct FileLoop {
  const HostTable* table;
  void* context;
  std::wstring file;
  uint32_t seed;
  int rounds;
  int done = 0;
  std::string error{};
};

// One round; an empty text when it went well.
std::string FileRound(ThreadHost& host, const FileLoop& loop, const std::string& content) {
  uintptr_t length = 0;
  uintptr_t left = 0;
  std::string data;
  if (host.Open(loop.context, loop.file, true) != 0) return "OPEN with create failed";
  if (host.Chsize(loop.context, content.size()) != 0) return "CHSIZE failed";
  if (host.Write(loop.context, content) != 0) return "WRITE failed";
  if (host.Close(loop.context) != 0) return "CLOSE failed";
  if (host.Open(loop.context, loop.file, false) != 0) return "OPEN failed";
  if (host.Length(loop.context, &length) != 0) return "LENGTH failed";
  if (length != content.size()) {
    return "LENGTH answers " + std::to_string(length) + " after " + std::to_string(content.size()) + " bytes";
  }
  if (host.Read(loop.context, content.size(), &data, &left) != 0) return "READ failed";
  if (left != 0 || data != content) return "the bytes read back differ from those written";
  if (host.Close(loop.context) != 0) return "CLOSE failed";
  return host.error();
}

DWORD WINAPI RunFileLoop(void* parameter) {
  auto* loop = static_cast<FileLoop*>(parameter);
  ThreadHost host(loop->table);
  for (int round = 0; round < loop->rounds; ++round) {
    const std::string failed = FileRound(host, *loop, RoundContent(loop->seed, round));
    if (!failed.empty()) {
      loop->error = "round " + std::to_string(round) + ": " + failed;
      return 1;
    }
    ++loop->done;
  }
  return 0;
}

// A handler call on a thread of its own whose box nobody answers until the test does.
struct WaitingCall {
  const HostTable* table;
  std::function<uint32_t(ThreadHost&)> call;
  uint32_t status = standin_host::kNotCalled;
  std::string error{};
};

DWORD WINAPI RunWaitingCall(void* parameter) {
  auto* waiting = static_cast<WaitingCall*>(parameter);
  ThreadHost host(waiting->table);
  waiting->status = waiting->call(host);
  waiting->error = host.error();
  return 0;
}

struct FoundBox {
  HWND window = nullptr;
  std::wstring text;
  std::wstring caption;
};

BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  if (std::wstring(className) != L"#32770" || !IsWindowVisible(window)) return TRUE;
  auto* found = reinterpret_cast<FoundBox*>(parameter);
  wchar_t text[256] = {};
  GetWindowTextW(GetDlgItem(window, 0xFFFF), text, 256);
  wchar_t caption[256] = {};
  GetWindowTextW(window, caption, 256);
  found->window = window;
  found->text = text;
  found->caption = caption;
  return FALSE;
}

// The box of a thread, waiting for it up to `milliseconds`.
FoundBox BoxOfThread(DWORD threadId, DWORD milliseconds) {
  FoundBox found;
  for (DWORD waited = 0; found.window == nullptr && waited <= milliseconds; waited += 50) {
    EnumThreadWindows(threadId, &FindBox, reinterpret_cast<LPARAM>(&found));
    if (found.window == nullptr) Sleep(50);
  }
  return found;
}

class ThreadsTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    if (HasFatalFailure()) return;
    tokenemu::TokenSetup second;
    second.serial = kSecondSerial;
    second.userPin = kPin;
    secondSlot_ = emu().AddToken(second);
    ASSERT_NE(secondSlot_, 0u);
  }
  // A carrier with its container open and the PIN cached.
  void* Carrier(const std::wstring& name, const wchar_t* folder) {
    void* context = Register(name);
    EXPECT_NE(context, nullptr);
    if (context == nullptr) return nullptr;
    EXPECT_EQ(FolderOpen(context, folder, true), 0u);
    EXPECT_EQ(Login(context), 0u);
    return context;
  }
  // Starts `call` on a thread of its own and waits for its box, which must show `text` under
  // `caption`. While the box is open, the `busy` carrier writes and reads its file on a third
  // thread, and that must end. Then the box is answered; the call's status is returned
  // (kNotCalled when the box never came).
  uint32_t CallWithBoxOpen(std::function<uint32_t(ThreadHost&)> call, const wchar_t* text, const wchar_t* caption,
                           void* busy, uint32_t seed);
  uint32_t secondSlot_ = 0;
};

uint32_t ThreadsTest::CallWithBoxOpen(std::function<uint32_t(ThreadHost&)> call, const wchar_t* text,
                                      const wchar_t* caption, void* busy, uint32_t seed) {
  // Both records live on the heap: a thread that does not end in time keeps them, so that it
  // never writes into a frame that is gone.
  auto* waiting = new WaitingCall{reader_, std::move(call)};
  HANDLE waitingThread = CreateThread(nullptr, 0, &RunWaitingCall, waiting, 0, nullptr);
  if (waitingThread == nullptr) {
    ADD_FAILURE() << "no thread for the call";
    delete waiting;
    return standin_host::kNotCalled;
  }
  const FoundBox box = BoxOfThread(GetThreadId(waitingThread), 30000);
  if (box.window == nullptr) {
    ADD_FAILURE() << "the box did not come";
  } else {
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, caption);
    auto* loop = new FileLoop{reader_, busy, L"header.key", seed, 4};
    HANDLE busyThread = CreateThread(nullptr, 0, &RunFileLoop, loop, 0, nullptr);
    EXPECT_NE(busyThread, nullptr);
    DWORD busyEnded = busyThread != nullptr ? WaitForSingleObject(busyThread, 120000) : WAIT_FAILED;
    EXPECT_EQ(busyEnded, WAIT_OBJECT_0) << "the other thread stood still while the box was open";
    EXPECT_EQ(WaitForSingleObject(waitingThread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the box is still open";

    // The user answers.
    PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box.window, IDOK)));
    if (busyThread != nullptr) {
      if (busyEnded != WAIT_OBJECT_0) busyEnded = WaitForSingleObject(busyThread, 120000);
      CloseHandle(busyThread);
    }
    if (busyEnded == WAIT_OBJECT_0) {
      EXPECT_EQ(loop->error, "");
      EXPECT_EQ(loop->done, loop->rounds);
      delete loop;
    }
  }
  const bool ended = WaitForSingleObject(waitingThread, 30000) == WAIT_OBJECT_0;
  EXPECT_TRUE(ended) << "the call did not return once its box was answered";
  CloseHandle(waitingThread);
  if (!ended) return standin_host::kNotCalled;
  EXPECT_EQ(waiting->error, "");
  const uint32_t status = waiting->status;
  delete waiting;
  return status;
}

TEST_P(ThreadsTest, TwoCarriersOnTwoTokensAtOnce) {
  void* first = Carrier(kCarrier, L"left");
  void* second = Carrier(kSecondCarrier, L"right");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // A private file on one token, a public one on the other.
  constexpr int kRounds = 4;
  FileLoop loops[2] = {{reader_, first, L"primary.key", 1, kRounds}, {reader_, second, L"header.key", 2, kRounds}};
  HANDLE threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = CreateThread(nullptr, 0, &RunFileLoop, &loops[i], 0, nullptr);
    ASSERT_NE(threads[i], nullptr);
  }
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 300000), WAIT_OBJECT_0) << "the threads did not end";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "first carrier" : "second carrier");
    EXPECT_EQ(loops[i].error, "");
    EXPECT_EQ(loops[i].done, loops[i].rounds);
    CloseHandle(threads[i]);
  }

  // Each token holds the last content of its own file only.
  const std::string lastFirst = RoundContent(1, kRounds - 1);
  const std::string lastSecond = RoundContent(2, kRounds - 1);
  const std::vector<tokenemu::ObjectView> onFirst = tessel_test::ObjectsNamed(
      slot_, "NordCrypt_left", "File_primary.key");
  const std::vector<tokenemu::ObjectView> onSecond = tessel_test::ObjectsNamed(
      secondSlot_, "NordCrypt_right", "File_header.key");
  ASSERT_EQ(onFirst.size(), 1u);
  ASSERT_EQ(onSecond.size(), 1u);
  EXPECT_EQ(onFirst[0].value, lastFirst);
  EXPECT_TRUE(onFirst[0].isPrivate);
  EXPECT_EQ(onSecond[0].value, lastSecond);
  EXPECT_FALSE(onSecond[0].isPrivate);
  EXPECT_TRUE(tessel_test::ObjectsNamed(slot_, "NordCrypt_right", "File_header.key").empty());
  EXPECT_TRUE(tessel_test::ObjectsNamed(secondSlot_, "NordCrypt_left", "File_primary.key").empty());
  EXPECT_EQ(Unregister(first), 0u);
  EXPECT_EQ(Unregister(second), 0u);
}

// READ's box for a refused PIN waits for the user after the plug-in has let go of its lock: the
// other thread's reads and writes go on meanwhile.
TEST_P(ThreadsTest, ABoxLeftOpenOnOneThreadDoesNotStopTheOther) {
  void* refused = Carrier(kCarrier, L"left");
  void* busy = Carrier(kSecondCarrier, L"right");
  ASSERT_NE(refused, nullptr);
  ASSERT_NE(busy, nullptr);
  StoreFile(refused, L"primary.key", "private-6Ht");
  ASSERT_EQ(Open(refused, L"primary.key", false), 0u);
  // The first refusal (on this thread, answered by the host) makes the store remember the PIN;
  // after that a READ is refused at once, with READ's own box alone.
  ASSERT_EQ(Login(refused, kWrongPinW), 0u);
  host().ExpectBox(kStorePinRefusedText, kStorePinRefusedCaption);
  host().ExpectBox(kReadRefusedText, kBoxCaptionWarning);
  ASSERT_EQ(Read(refused, 0, 4), RDR_ERR_INVALID_PASSWD);
  ASSERT_EQ(host().MissingBoxes(), 0u);

  // Shared with the call, which may outlive this frame when it never returns.
  auto left = std::make_shared<uintptr_t>(0);
  const uint32_t status = CallWithBoxOpen(
      [refused, left](ThreadHost& thread) {
        std::string data;
        return thread.Read(refused, 4, &data, left.get());
      },
      kReadRefusedText, kBoxCaptionWarning, busy, 3);
  // The READ ends as refused, with the host's length left alone.
  EXPECT_EQ(status, RDR_ERR_INVALID_PASSWD);
  EXPECT_EQ(*left, 4u);
  EXPECT_EQ(Unregister(refused), 0u);
  EXPECT_EQ(Unregister(busy), 0u);
}

// The success box of PASSWD_CHANGE and the store's boxes for a change of size that the token's
// free memory cannot take end their operations: each waits for the user after the plug-in has
// let go of its lock, so another carrier's calls go on while it is open.
TEST_P(ThreadsTest, BoxesThatEndAnOperationLeaveTheOtherThreadGoing) {
  void* boxed = Carrier(kCarrier, L"left");
  void* busy = Carrier(kSecondCarrier, L"right");
  ASSERT_NE(boxed, nullptr);
  ASSERT_NE(busy, nullptr);
  Secret(kNewPinW);
  uint32_t freePublic = 0;
  uint32_t freePrivate = 0;
  ASSERT_TRUE(emu().FreeMemory(slot_, &freePublic, &freePrivate));

  const struct {
    const char* name;
    const wchar_t* file;  // opened (created) before the call; nullptr: none
    std::function<uint32_t(ThreadHost&)> call;
    const wchar_t* text;
    const wchar_t* caption;
    uint32_t status;
  } cases[] = {
      {"PASSWD_CHANGE", nullptr, [boxed](ThreadHost& thread) { return thread.PasswdChange(boxed, kNewPinW); },
       kPinChangedText, L"", 0},
      {"CHSIZE beyond the free public memory", L"header.key",
       [boxed, freePublic](ThreadHost& thread) { return thread.Chsize(boxed, uintptr_t{freePublic} + 1); },
       L"Не хватает места в открытой памяти токена!", L"Ошибка 10.2", SUP_ERR_PARAM},
      {"CHSIZE beyond the free private memory", L"primary.key",
       [boxed, freePrivate](ThreadHost& thread) { return thread.Chsize(boxed, uintptr_t{freePrivate} + 1); },
       L"Не хватает места в закрытой памяти токена!", L"Ошибка 10.3", SUP_ERR_PARAM},
  };
  uint32_t seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file != nullptr) {
      ASSERT_EQ(Open(boxed, c.file, true), 0u);
    }
    EXPECT_EQ(CallWithBoxOpen(c.call, c.text, c.caption, busy, seed++), c.status);
    if (c.file != nullptr) {
      EXPECT_EQ(Close(boxed), 0u);
    }
  }
  // One change of PIN; the private file opened after it with the new PIN that the context caches.
  EXPECT_EQ(emu().Count("C_SetPIN"), 1u);
  EXPECT_EQ(Unregister(boxed), 0u);
  EXPECT_EQ(Unregister(busy), 0u);
}

// The store's own boxes at a file access (no PIN cached, the PIN refused, a token whose version is
// not known) wait for the user after the plug-in has let go of its lock, as the reader's do.
TEST_P(ThreadsTest, StoreBoxesAtAFileAccessLeaveTheOtherThreadGoing) {
  tokenemu::TokenSetup unknown;
  unknown.serial = "TS00000000000003";
  unknown.hardwareMajor = 0;
  unknown.userPin = kPin;
  ASSERT_NE(emu().AddToken(unknown), 0u);
  void* busy = Carrier(kSecondCarrier, L"right");
  ASSERT_NE(busy, nullptr);

  const struct {
    const char* name;
    const wchar_t* carrier;
    const wchar_t* pin;  // cached by LOGIN before the call; nullptr: none
    const wchar_t* file;
    const wchar_t* text;
    const wchar_t* caption;
    uint32_t status;
  } cases[] = {
      {"no PIN for a private file", kCarrier, nullptr, L"primary.key", L"Отсутствует пин-код для токена!",
       L"Ошибка 12.9", RDR_ERR_NEED_PASSWD},
      {"the PIN refused", kCarrier, kWrongPinW, L"primary.key", kStorePinRefusedText, L"Ошибка 12.11",
       RDR_ERR_INVALID_PASSWD},
      {"a token of unknown version", L"Tessel4200_TS00000000000003", kPinW, L"header.key",
       L"Неизвестная версия токена!", L"Ошибка 11.7", SUP_ERR_PARAM},
  };
  uint32_t seed = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* boxed = Register(c.carrier);
    ASSERT_NE(boxed, nullptr);
    ASSERT_EQ(FolderOpen(boxed, (L"box" + std::to_wstring(seed)).c_str(), true), 0u);
    if (c.pin != nullptr) {
      ASSERT_EQ(Login(boxed, c.pin), 0u);
    }
    const wchar_t* file = c.file;
    EXPECT_EQ(CallWithBoxOpen([boxed, file](ThreadHost& thread) { return thread.Open(boxed, file, true); }, c.text,
                              c.caption, busy, seed++),
              c.status);
    EXPECT_EQ(Unregister(boxed), 0u);
  }
  EXPECT_EQ(Unregister(busy), 0u);
}

INSTANTIATE_TEST_SUITE_P(Build, ThreadsTest, ::testing::Values(BuildUnderTest()), BuildName);

}  // namespace
}  // namespace handler_test
