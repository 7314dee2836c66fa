// The token reader's information, context and trace-only handlers, and the record sizes of
// every handler, driven through the stand-in host.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "debuglogfile.h"
#include "handlerfixture.h"
#include "ncsuprt_control.h"
#include "standinhost_gtest.h"
#include "testfiles.h"

namespace handler_test {
namespace {

using tessel_test::DebugLogFile;

// Marks a case whose handler leaves the size field as the test set it. The loop then expects the
// declared size back, which is the required size plus 8 (56 for a 48-byte record).
constexpr uintptr_t kNothing = ~static_cast<uintptr_t>(0);
// The PIN that PASSWD_CHANGE sets. It is registered as a secret, so the test fails if it shows up
// anywhere in the log.
constexpr wchar_t kNewPinW[] = L"771133550099";

// What the relayed host function saw.
struct HostCallSeen {
  // Counts how often the host function ran, so the case without a function can check that CALL
  // never relayed.
  int calls = 0;
  void* context = nullptr;
  void* argument = nullptr;
  // Both modes are read while the plug-in is inside CALL. This shows the mode in force during the
  // relay, not what the test sees before or after it.
  UINT processMode = 0;
  DWORD threadMode = 0;
};
// A plain function pointer travels through the record and cannot capture anything, so the host
// function reports through this global. Each case resets it before calling.
HostCallSeen g_seen;

// Records its arguments and the error modes, then returns 0x4242. Each case that passes this
// function expects 0x4242 as CALL's own status, which shows the host function's return is passed
// through.
uint32_t __cdecl HostFunction(void* context, void* argument) {
  ++g_seen.calls;
  g_seen.context = context;
  g_seen.argument = argument;
  g_seen.processMode = GetErrorMode();
  g_seen.threadMode = GetThreadErrorMode();
  return 0x4242;
}

// Two threads in CALL at once, their host functions ordered by events: the first enters, the
// second enters, the first returns, then the second. A wait that runs out means the calls did
// not cross, and the test fails rather than pass without having crossed them.
constexpr DWORD kCrossingWait = 60000;

// The three events are manual-reset (TRUE, FALSE). Once set, an event stays set, so a wait that
// starts after the SetEvent still succeeds.
struct CrossedCall {
  HANDLE firstIn, secondIn, firstOut;
  // Filled by the two thread functions: index 0 by the first call and index 1 by the second. The
  // main thread compares them with 0x8001 and 0x8003.
  HostCallSeen seen[2];
  bool crossed[2];  // each host function saw the other call inside CALL
};
// Points at the test's local CrossedCall only while the two threads run. It is cleared once they
// have been joined.
CrossedCall* g_crossed = nullptr;

// Announces that the first call is inside, then blocks until the second call is inside too. The
// modes are read only after that wait, at the moment both calls overlap.
uint32_t __cdecl FirstHostFunction(void*, void*) {
  SetEvent(g_crossed->firstIn);
  // WaitForSingleObject returns WAIT_OBJECT_0 only if the event was set within kCrossingWait. A
  // timeout leaves crossed[0] false, and the test reports that the calls did not cross.
  g_crossed->crossed[0] = WaitForSingleObject(g_crossed->secondIn, kCrossingWait) == WAIT_OBJECT_0;
  g_crossed->seen[0].processMode = GetErrorMode();
  g_crossed->seen[0].threadMode = GetThreadErrorMode();
  return 1;
}

// Waits on firstOut, which the main thread sets only after the first thread has ended. The modes
// read here therefore show whether the first call's return disturbed this thread's mode or the
// process's mode.
uint32_t __cdecl SecondHostFunction(void*, void*) {
  SetEvent(g_crossed->secondIn);
  g_crossed->crossed[1] = WaitForSingleObject(g_crossed->firstOut, kCrossingWait) == WAIT_OBJECT_0;
  g_crossed->seen[1].processMode = GetErrorMode();
  g_crossed->seen[1].threadMode = GetThreadErrorMode();
  return 2;
}

// One thread's input and result. threadModeBefore is the mode the thread sets on itself before
// calling. status receives the handler's answer, or 0xDEAD if the thread's mode was not restored.
struct CallThread {
  standin_host::HostHandler handler;
  void* context;
  void* function;
  HANDLE before;  // set: the thread may call
  DWORD threadModeBefore;
  uint32_t status = 0;
};

// Sets its own thread mode first, so the two threads enter CALL with different modes (0 and
// SEM_NOGPFAULTERRORBOX). The second thread then waits for the first to be inside before it calls.
DWORD WINAPI CallFromThread(void* parameter) {
  auto* t = static_cast<CallThread*>(parameter);
  SetThreadErrorMode(t->threadModeBefore, nullptr);
  // The wait's result is not checked. If the first call never enters, the second still calls, and
  // the crossed flags report the failure.
  if (t->before != nullptr) WaitForSingleObject(t->before, kCrossingWait);
  Record r = RecordFor(SUPSYS_FUN_CALL);
  // READER_FUN_READ is a code the relay knows by name; the function pointer goes through
  // untouched.
  r.Set("function_code", READER_FUN_READ).SetPointer("function", t->function);
  // Calls the handler found in the reader table directly with the record's bytes, not through the
  // fixture's Call. Its return is the host function's 1 or 2.
  t->status = t->handler(t->context, r.Data());
  // The thread's own mode is back as it was.
  if (GetThreadErrorMode() != t->threadModeBefore) t->status = 0xDEAD;
  return 0;
}

using InfoHandlersTest = HandlerTest;

// Every handler of both tables, called in the order a host session would call them, each with a
// record of exactly the size the handler requires (so the guard catches any write past it) whose
// size field holds a larger value (so a size written back is told from one left alone).
TEST_P(InfoHandlersTest, EachHandlerKeepsToItsRecordAndWritesBackItsSize) {
  // Filled by the REGISTER and CONTEXT_DUP cases' after callbacks. The later cases' context
  // lambdas read them when each case runs, so they capture by reference.
  void* ctx = nullptr;
  void* copy = nullptr;
  // PASSWD_CHANGE receives this PIN, so it must never reach the log.
  Secret(kNewPinW);
  // Each text the handlers read sits in a guarded buffer. The guards are all checked after the
  // last case, so an overrun by any handler is caught.
  GuardedBuffer carrier = GuardedBuffer::Text(kCarrier);
  GuardedBuffer folder = GuardedBuffer::Text(L"sizes");
  GuardedBuffer file = GuardedBuffer::Text(L"header.key");
  GuardedBuffer pin = GuardedBuffer::Text(kPinW);
  GuardedBuffer newPin = GuardedBuffer::Text(kNewPinW);
  // 30 bytes, the same length the PASSWD_TERM case puts in its record.
  GuardedBuffer term(30);
  // Room for 128 wide characters, used for the names the two enumerations return.
  GuardedBuffer name(128 * sizeof(wchar_t));
  GuardedBuffer data = GuardedBuffer::Bytes("abcdef");
  // Exactly the 6 bytes READ asks for, so a read of even one extra byte hits the guard.
  GuardedBuffer readBack(6);
  // The two FOLDER_OPEN cases differ only in this mode word. Both pass it by pointer with
  // mode_bits 32.
  uint32_t createMode = 0x8;
  uint32_t openMode = 0;
  // Each enumeration keeps one record through OPEN, NEXT and CLOSE, since those calls continue the
  // same enumeration.
  Record folderEnum = RecordFor(READER_FUN_FOLDER_ENUM_OPEN);
  Record groupEnum = RecordFor(SUPSYS_FUN_GROUP_ENUM_OPEN);
  // PASSWD_CHANGE raises this box with an empty caption. Declaring it keeps the fixture's
  // end-of-test check from failing.
  host().ExpectBox(kPinChangedText, L"");

  // required is the host's record size for the code; written is the size field expected
  // afterwards; status is the expected return. context runs at call time, and prepare fills fields
  // before the size field is set.
  struct Case {
    const char* name;
    bool group;
    uintptr_t code;
    size_t required;
    uintptr_t written;
    uint32_t status;
    std::function<void*()> context;
    std::function<void(Record&)> prepare;
    Record* shared;  // the enumerations keep one record from OPEN to CLOSE
    std::function<void(Record&)> after;
  };
  // none gives a null context, reg gives the registered one, and nop leaves a record alone.
  auto none = [] { return static_cast<void*>(nullptr); };
  auto reg = [&] { return ctx; };
  auto nop = [](Record&) {};
  // The order is a session's order and each case depends on the ones before it. REGISTER supplies
  // ctx, FOLDER_OPEN create makes the folder LOGIN and OPEN use, WRITE precedes READ, CONTEXT_DUP
  // precedes CONTEXT_FREE, and UNREGISTER ends the reader cases.
  const Case cases[] = {
      {"REGISTER", false, SUPSYS_FUN_REGISTER, 48, kNothing, 0, none,
       [&](Record& r) { r.Set("group_name_length", 27).SetPointer("group_name_text", carrier.Wide()); }, nullptr,
       [&](Record& r) { ctx = r.GetPointer<void>("context"); }},
      {"NICKNAME", false, SUPSYS_FUN_NICKNAME, 144, 144, 0, reg, nop, nullptr, nop},
      {"NAME", false, SUPSYS_FUN_NAME, 24, 144, 0, reg, nop, nullptr, nop},
      {"INSTANCE", false, SUPSYS_FUN_INSTANCE, 16, 16, 0, none, nop, nullptr, nop},
      {"CONTEXT_DUP", false, SUPSYS_FUN_CONTEXT_DUP, 16, kNothing, 0, reg, nop, nullptr,
       [&](Record& r) { copy = r.GetPointer<void>("context"); }},
      {"CONTEXT_FREE", false, SUPSYS_FUN_CONTEXT_FREE, 8, 8, 0, [&] { return copy; }, nop, nullptr, nop},
      {"FLAGS", false, SUPSYS_FUN_FLAGS, 32, kNothing, 0, none, [](Record& r) { r.Set("kind", 0x3000); }, nullptr,
       nop},
      {"CALL", false, SUPSYS_FUN_CALL, 32, 32, 0x4242, reg,
       [](Record& r) { r.Set("function_code", SUPSYS_FUN_CALL).SetPointer("function", reinterpret_cast<void*>(HostFunction)); },
       nullptr, nop},
      {"VERSIONSUPPORT", false, SUPSYS_FUN_VERSIONSUPPORT, 24, 24, 0, none, nop, nullptr, nop},
      {"PASSWD_TYPE", false, READER_FUN_PASSWD_TYPE, 16, 16, 0, reg, nop, nullptr, nop},
      {"PASSWD_LENGTH", false, READER_FUN_PASSWD_LENGTH, 32, 32, 0, reg, nop, nullptr, nop},
      {"PASSWD_TERM", false, READER_FUN_PASSWD_TERM, 24, 24, 0, reg,
       [&](Record& r) { r.Set("length", 30).SetPointer("buffer", term.Data()); }, nullptr, nop},
      {"CONNECT", false, SUPSYS_FUN_CONNECT, 32, kNothing, 0, reg, nop, nullptr, nop},
      {"DISCONNECT", false, SUPSYS_FUN_DISCONNECT, 8, 8, 0, reg, nop, nullptr, nop},
      {"SAME_MEDIA", false, READER_FUN_SAME_MEDIA, 56, 56, 0, reg, nop, nullptr, nop},
      {"CONNECT_CARRIER", false, READER_FUN_CONNECT_CARRIER, 40, 40, 0, reg, nop, nullptr, nop},
      {"DISCONNECT_CARRIER", false, READER_FUN_DISCONNECT_CARRIER, 8, 8, 0, reg, nop, nullptr, nop},
      {"RESTORE_CONTEXT", false, READER_FUN_RESTORE_CONTEXT, 8, 8, 0, reg, nop, nullptr, nop},
      {"UNIQUE_GET", false, READER_FUN_UNIQUE_GET, 24, 24, 0, reg, nop, nullptr, nop},
      {"UNIQUE_SET", false, READER_FUN_UNIQUE_SET, 24, kNothing, 0, reg, nop, nullptr, nop},
      {"FOLDER_OPEN create", false, READER_FUN_FOLDER_OPEN, 40, 40, 0, reg,
       [&](Record& r) {
         // A name_length of 5 is the length of "sizes" in wide characters. Combined with the
         // create mode, this makes the folder when it is missing.
         r.Set("name_length", 5).SetPointer("name", folder.Wide()).Set("mode_bits", 32).SetPointer("mode", &createMode);
       },
       nullptr, nop},
      {"FOLDER_ENUM_OPEN", false, READER_FUN_FOLDER_ENUM_OPEN, 72, 72, 0, reg,
       [&](Record& r) { r.SetPointer("name", name.Wide()); }, &folderEnum, nop},
      {"FOLDER_ENUM_NEXT", false, READER_FUN_FOLDER_ENUM_NEXT, 72, 72, 0, reg, nop, &folderEnum, nop},
      {"FOLDER_ENUM_CLOSE", false, READER_FUN_FOLDER_ENUM_CLOSE, 72, 72, 0, reg, nop, &folderEnum, nop},
      {"LOGIN", false, READER_FUN_LOGIN, 32, 32, 0, reg, [&](Record& r) { r.SetPointer("pin", pin.Wide()); }, nullptr,
       nop},
      {"OPEN create", false, READER_FUN_OPEN, 48, 48, 0, reg,
       [&](Record& r) {
         // A name_length of 10 is the length of "header.key" in wide characters.
         r.Set("mode_bits", 32).SetPointer("mode", &createMode).Set("name_length", 10).SetPointer("name", file.Wide());
       },
       nullptr, nop},
      {"WRITE", false, READER_FUN_WRITE, 32, 32, 0, reg,
       [&](Record& r) { r.Set("offset", 0).Set("length", 6).SetPointer("buffer", data.Data()); }, nullptr, nop},
      {"READ", false, READER_FUN_READ, 32, 32, 0, reg,
       [&](Record& r) { r.Set("offset", 0).Set("length", 6).SetPointer("buffer", readBack.Data()); }, nullptr, nop},
      {"LENGTH", false, READER_FUN_LENGTH, 16, 16, 0, reg, nop, nullptr, nop},
      {"CHSIZE", false, READER_FUN_CHSIZE, 16, 16, 0, reg, [](Record& r) { r.Set("new_length", 3); }, nullptr, nop},
      {"CLOSE", false, READER_FUN_CLOSE, 8, 8, 0, reg, nop, nullptr, nop},
      {"UNLINK", false, READER_FUN_UNLINK, 32, 32, 0, reg,
       [&](Record& r) { r.Set("name_length", 10).SetPointer("name", file.Wide()); }, nullptr, nop},
      {"PASSWD_CHANGE", false, READER_FUN_PASSWD_CHANGE, 24, 24, 0, reg,
       [&](Record& r) { r.SetPointer("new_pin", newPin.Wide()); }, nullptr, nop},
      {"FOLDER_CLOSE", false, READER_FUN_FOLDER_CLOSE, 8, kNothing, 0, reg, nop, nullptr, nop},
      {"FOLDER_OPEN open", false, READER_FUN_FOLDER_OPEN, 40, 40, 0, reg,
       [&](Record& r) {
         // Reopens the same folder with mode 0 after FOLDER_CLOSE, so FOLDER_CLEAR has an open
         // folder to work on.
         r.Set("name_length", 5).SetPointer("name", folder.Wide()).Set("mode_bits", 32).SetPointer("mode", &openMode);
       },
       nullptr, nop},
      {"FOLDER_CLEAR", false, READER_FUN_FOLDER_CLEAR, 8, 40, 0, reg, nop, nullptr, nop},
      {"LOGOUT", false, READER_FUN_LOGOUT, 8, 8, 0, reg, nop, nullptr, nop},
      {"UNREGISTER", false, SUPSYS_FUN_UNREGISTER, 16, 8, 0, reg, nop, nullptr, nop},
      {"group INSTANCE", true, SUPSYS_FUN_INSTANCE, 16, 16, 0, none, nop, nullptr, nop},
      {"group FLAGS", true, SUPSYS_FUN_FLAGS, 32, kNothing, 0, none, [](Record& r) { r.Set("kind", 1); }, nullptr, nop},
      {"group VERSIONSUPPORT", true, SUPSYS_FUN_VERSIONSUPPORT, 24, 24, 0, none, nop, nullptr, nop},
      {"GROUP_ENUM_OPEN", true, SUPSYS_FUN_GROUP_ENUM_OPEN, 48, 48, 0, none,
       [&](Record& r) { r.SetPointer("name", name.Wide()); }, &groupEnum, nop},
      {"GROUP_ENUM_NEXT", true, SUPSYS_FUN_GROUP_ENUM_NEXT, 48, 48, 0, none, nop, &groupEnum, nop},
      {"GROUP_ENUM_CLOSE", true, SUPSYS_FUN_GROUP_ENUM_CLOSE, 48, 48, 0, none, nop, &groupEnum, nop},
  };
  // Each case sizes, prepares and calls its record, then checks the status and the size written
  // back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Used only when the case has no shared enumeration record.
    Record fresh = RecordFor(static_cast<uint32_t>(c.code));
    Record& r = c.shared != nullptr ? *c.shared : fresh;
    // The record must be exactly the size the handler needs, so that the guard sits directly after
    // its last field.
    ASSERT_EQ(r.Size(), c.required) << "the host's record";
    c.prepare(r);
    // For example, CONNECT's record is 32 bytes and gets a declared 40. A 40 after the call shows
    // the field was left alone; any other value shows the handler wrote it.
    const uintptr_t declared = c.required + 8;
    r.Set("record_size", declared);
    // Group cases go to the group table and never carry a context.
    const uint32_t status = c.group ? CallGroup(c.code, r) : Call(c.code, c.context(), r);
    EXPECT_EQ(status, c.status);
    // NAME declares 32 but is expected to write back 144, and UNREGISTER declares 24 and is
    // expected to write back 8. The written value is compared as given, not against the record's
    // size.
    EXPECT_EQ(r.RecordSize(), c.written == kNothing ? declared : c.written);
    c.after(r);
  }
  // Only checked after all cases, since later handlers may reuse buffers set up by earlier ones.
  for (const GuardedBuffer* b : {&carrier, &folder, &file, &pin, &newPin, &term, &name, &data, &readBack}) {
    EXPECT_TRUE(b->GuardIntact());
  }
}

// The carrier name is split at its last underscore. NICKNAME and the register traces then show the
// part after it.
TEST_P(InfoHandlersTest, RegisterTakesTheSerialNumberAfterTheLastUnderscore) {
  // A 63-character serial is accepted; the "serial too long" case adds one more character and gets
  // SUP_ERR_PARAM.
  const std::wstring serial63(63, L'7');
  const struct {
    const char* name;
    std::wstring carrier;
    uint32_t status;
    std::wstring serial;  // as NICKNAME shows it behind "VT"
  } cases[] = {
      {"model and serial", L"Tessel4200_TS00000000000001", 0, L"TS00000000000001"},
      {"three parts", L"Tessel_4200_SN42", 0, L"SN42"},
      {"no underscore", L"PlainSerial", 0, L"PlainSerial"},
      {"trailing blanks kept", L"Tessel4200_TS0001          ", 0, L"TS0001          "},
      {"longest serial", L"M_" + serial63, 0, serial63},
      {"long carrier name, short serial", std::wstring(100, L'x') + L"_S1", 0, L"S1"},
      {"serial too long", L"M_" + serial63 + L"8", SUP_ERR_PARAM, L""},
      {"name ends with underscore", L"Tessel4200_", SUP_ERR_PARAM, L""},
      {"empty name", L"", SUP_ERR_PARAM, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to kNotCalled so a Register that never reached the handler is not taken for a status
    // of 0.
    uint32_t status = standin_host::kNotCalled;
    void* ctx = Register(c.carrier, &status);
    EXPECT_EQ(status, c.status);
    // Refused names give no context and leave a "bad parameters" trace. There is nothing to ask
    // NICKNAME or to unregister.
    if (c.status != 0) {
      EXPECT_EQ(ctx, nullptr);
      EXPECT_TRUE(Log().find(L" Tessel_register: exit by error, bad parameters") != std::wstring::npos);
      continue;
    }
    ASSERT_NE(ctx, nullptr);
    Record nick = RecordFor(SUPSYS_FUN_NICKNAME);
    EXPECT_EQ(Call(SUPSYS_FUN_NICKNAME, ctx, nick), 0u);
    // For example, "Tessel_4200_SN42" gives "VTSN42": only the text after the last underscore
    // follows "VT".
    EXPECT_EQ(nick.InlineText("nickname"), L"VT" + c.serial);
    EXPECT_TRUE(Log().find(L" Tessel_register: ctx->Tessel_Connect: \"" + c.serial + L"\"") != std::wstring::npos);
    EXPECT_TRUE(Log().find(L" Tessel_register: ok, rigister token: " + c.serial) != std::wstring::npos);
    // Each accepted context is released at once, so no session is left open for the fixture's
    // end-of-test check.
    EXPECT_EQ(Unregister(ctx), 0u);
  }

  // No name at all.
  Record r = RecordFor(SUPSYS_FUN_REGISTER);
  // A register record with no name pointer at all is refused, and its context field stays 0.
  EXPECT_EQ(Call(SUPSYS_FUN_REGISTER, nullptr, r), SUP_ERR_PARAM);
  EXPECT_EQ(r.Get("context"), 0u);
}

TEST_P(InfoHandlersTest, NicknameAndUniqueGetAnswerVtAndTheSerialNumber) {
  // The part after the last underscore is "SN42  " (six units, with the blanks kept). That gives a
  // nickname of "VTSN42  ".
  void* ctx = Register(L"Tessel_4200_SN42  ");
  ASSERT_NE(ctx, nullptr);

  Record nick = RecordFor(SUPSYS_FUN_NICKNAME);
  EXPECT_EQ(Call(SUPSYS_FUN_NICKNAME, ctx, nick), 0u);
  EXPECT_EQ(nick.InlineText("nickname"), L"VTSN42  ");
  EXPECT_TRUE(Log().find(L" Tessel_info_nickname: ok: \"VTSN42  \"") != std::wstring::npos);

  // Length call: no buffer, or one smaller than the serial's length plus 4.
  const struct {
    // capacity goes into the record's length field; length is what the field holds after the call;
    // text is what the buffer must hold, with an empty text meaning untouched.
    const char* name;
    bool buffer;
    uintptr_t capacity;
    uintptr_t length;
    std::wstring text;
  } cases[] = {
      {"no buffer", false, 100, 10, L""},
      {"capacity one short", true, 9, 10, L""},
      {"capacity enough", true, 10, 8, L"VTSN42  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A buffer is made even for the "no buffer" case, so its untouched marker can be checked like
    // the others.
    GuardedBuffer buffer(c.capacity * sizeof(wchar_t));
    Record r = RecordFor(READER_FUN_UNIQUE_GET);
    r.Set("length", c.capacity).SetPointer("text", c.buffer ? buffer.Wide() : nullptr);
    EXPECT_EQ(Call(READER_FUN_UNIQUE_GET, ctx, r), 0u);
    EXPECT_EQ(r.Get("length"), c.length);
    if (c.text.empty()) {
      // An untouched buffer still holds Record::kMarker in its first byte.
      EXPECT_EQ(buffer.Data()[0], Record::kMarker) << "a length call touches no buffer";
    } else {
      EXPECT_EQ(buffer.WideText(), c.text);
    }
    EXPECT_TRUE(buffer.GuardIntact());
  }
  // One "ok for length" each for the no-buffer and one-short cases, and one "ok for string" for
  // the case that fits.
  EXPECT_EQ(DebugLogFile::Count(L" Tessel_unique_get ...ok for length"), 2u);
  EXPECT_EQ(DebugLogFile::Count(L" Tessel_unique_get ...ok for string: VTSN42  "), 1u);
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(InfoHandlersTest, NameAsksForItsLengthThenFillsWhatFits) {
  void* ctx = Register();
  ASSERT_NE(ctx, nullptr);
  // "Vestrel " is 8 units and the serial 16, giving 24. The length field always reports this full
  // 24.
  const std::wstring full = std::wstring(L"Vestrel ") + kSerialW;  // resource 0x1000, a blank, the serial
  ASSERT_EQ(full.size(), 24u);

  // 0 is a length call; 1 to 7 fall below the resource string's 8 units; 8 and above fill up to
  // 24; 23, 24 and 40 lie around the full length.
  for (uintptr_t capacity : {0, 1, 5, 7, 8, 10, 23, 24, 40}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    // The host's buffer holds the capacity and a terminator.
    GuardedBuffer buffer((capacity + 1) * sizeof(wchar_t));
    Record r = RecordFor(SUPSYS_FUN_NAME);
    r.Set("length", capacity).SetPointer("text", buffer.Wide());
    EXPECT_EQ(Call(SUPSYS_FUN_NAME, ctx, r), 0u);
    // Whatever fitted into the buffer, the length field reports the full 24.
    EXPECT_EQ(r.Get("length"), full.size()) << "the full length, whatever fitted";
    EXPECT_EQ(r.RecordSize(), 144u);
    EXPECT_TRUE(buffer.GuardIntact());
    if (capacity == 0) {
      EXPECT_EQ(buffer.Data()[0], Record::kMarker) << "a length call touches no buffer";
      continue;
    }
    // Up to the resource string's own length the support library cuts it (capacity - 1 units).
    const size_t expected = capacity >= 8 ? std::min<size_t>(capacity, full.size()) : capacity - 1;
    // For example, capacity 5 gives "Vest" (4 units), capacity 10 gives "Vestrel TS", and capacity
    // 40 gives all 24 units.
    EXPECT_EQ(buffer.WideText(), full.substr(0, expected));
    // The buffer holds capacity + 1 units, so its last unit is the terminator's place.
    EXPECT_EQ(buffer.Wide()[capacity], 0) << "terminated at the capacity";
  }

  // A capacity without a buffer is a length call too.
  Record r = RecordFor(SUPSYS_FUN_NAME);
  // A null text with a capacity of 40 still only reports the length, 24.
  r.Set("length", 40).SetPointer("text", nullptr);
  EXPECT_EQ(Call(SUPSYS_FUN_NAME, ctx, r), 0u);
  EXPECT_EQ(r.Get("length"), 24u);
  EXPECT_TRUE(Log().find(L" Tessel_info_name: ok for string: \"Vestrel TS00000000000001\"") != std::wstring::npos);

  // A status of the support library is passed through and the record left alone.
  ncsuprt_standin::Control support(GetModuleHandleW((HostFolder() + L"\\ncsuprt.dll").c_str()));
  // The support library is found by module handle in the build's host folder. ok() is false if it
  // is not loaded there.
  ASSERT_TRUE(support.ok());
  // Makes the support library's resource-string call return 0x300A, which the NAME handler is
  // expected to return unchanged.
  ASSERT_TRUE(support.SetStatus("support_resource_string", 0x300A));
  GuardedBuffer buffer(41 * sizeof(wchar_t));
  Record failed = RecordFor(SUPSYS_FUN_NAME);
  failed.Set("length", 40).SetPointer("text", buffer.Wide());
  EXPECT_EQ(Call(SUPSYS_FUN_NAME, ctx, failed), 0x300Au);
  // Restored right after the call so the later NAME traces and the unregister run against the
  // normal library.
  support.SetStatus("support_resource_string", 0);
  EXPECT_EQ(failed.Get("length"), 40u);
  // On this failure the size field holds the record's own 24 bytes, not the 144 written on
  // success.
  EXPECT_EQ(failed.RecordSize(), 24u);
  EXPECT_EQ(buffer.Data()[0], Record::kMarker);
  EXPECT_TRUE(Log().find(L" Tessel_info_name: error") != std::wstring::npos);
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(InfoHandlersTest, CopiesAreIndependentAndAReleasedContextIsRefused) {
  // The source context gets the "dupbox" container and the cached PIN, so a copy can inherit both.
  void* source = OpenContainer(L"dupbox");
  ASSERT_NE(source, nullptr);
  StoreFile(source, L"header.key", "header-content-5Qz");
  // Opening the file on the source first gives the copy a file name to inherit.
  ASSERT_EQ(Open(source, L"header.key", false), 0u);

  void* copy = ContextDup(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  EXPECT_TRUE(Log().find(L" Tessel_context_dup: src->FolderName: dupbox") != std::wstring::npos);
  EXPECT_TRUE(Log().find(L" Tessel_context_dup: src->FileName: header.key") != std::wstring::npos);
  // The copy reads the same file with the PIN it took over.
  std::string data;
  // A request for 100 bytes of the 18-byte file delivers all 18.
  EXPECT_EQ(Read(copy, 0, 100, &data), 0u);
  EXPECT_EQ(data, "header-content-5Qz");

  // From here on, copy points to a released context. Each refused case below passes that same
  // pointer.
  EXPECT_EQ(ContextFree(copy), 0u);
  // The pool hands the released chunk out again: the source's new folder name may land in it.
  ASSERT_EQ(FolderOpen(source, L"dupbox", false), 0u);
  ASSERT_EQ(Open(source, L"header.key", false), 0u);

  // Every handler listed must answer SUP_ERR_PARAM for the released copy. CONTEXT_FREE too returns
  // SUP_ERR_PARAM, even though its trace begins with "ok".
  const struct {
    const char* name;
    uint32_t code;
    const wchar_t* trace;
  } refused[] = {
      {"CONTEXT_FREE", SUPSYS_FUN_CONTEXT_FREE, L" Tessel_context_free: ok, !!! but context was malloc free !!!"},
      {"NICKNAME", SUPSYS_FUN_NICKNAME, L" Tessel_info_nickname: 0 != xnString_isfree(ctx) !!!! SUP_ERR_PARAM !!!!"},
      {"UNREGISTER", SUPSYS_FUN_UNREGISTER, L" Tessel_unregister: SUP_ERR_PARAM"},
      {"CONTEXT_DUP", SUPSYS_FUN_CONTEXT_DUP, L" Tessel_context_dup: SUP_ERR_PARAM"},
      {"NAME", SUPSYS_FUN_NAME, L" Tessel_info_name: SUP_ERR_PARAM"},
      {"UNIQUE_GET", READER_FUN_UNIQUE_GET, L" Tessel_unique_get: SUP_ERR_PARAM"},
      {"CONNECT", SUPSYS_FUN_CONNECT, L" Tessel_connect: SUP_ERR_PARAM"},
      {"LOGIN", READER_FUN_LOGIN, L" Tessel_login: SUP_ERR_PARAM"},
      {"FOLDER_CLOSE", READER_FUN_FOLDER_CLOSE, L" Tessel_folder_close: SUP_ERR_PARAM"},
      {"FOLDER_CLEAR", READER_FUN_FOLDER_CLEAR, L" Tessel_folder_clear: SUP_ERR_PARAM"},
      {"CLOSE", READER_FUN_CLOSE, L" Tessel_close: SUP_ERR_PARAM"},
      {"READ", READER_FUN_READ, L" Tessel_read: SUP_ERR_PARAM"},
      {"LENGTH", READER_FUN_LENGTH, L" Tessel_length: SUP_ERR_PARAM"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Record r = RecordFor(c.code);
    EXPECT_EQ(Call(c.code, copy, r), SUP_ERR_PARAM);
    EXPECT_TRUE(Log().find(c.trace) != std::wstring::npos);
  }
  // The source still has its names and its PIN.
  data.clear();
  // Six bytes from offset 0 of "header-content-5Qz" give "header". This shows the source kept its
  // file and PIN through the copy's release.
  EXPECT_EQ(Read(source, 0, 6, &data), 0u);
  EXPECT_EQ(data, "header");
  Record connect = RecordFor(SUPSYS_FUN_CONNECT);
  EXPECT_EQ(Call(SUPSYS_FUN_CONNECT, source, connect), 0u);
  const std::wstring log = Log();
  // These traces come from the CONNECT call on the source just above. They show its folder, file
  // and PIN are unaffected by the refused calls on the copy.
  EXPECT_NE(log.rfind(L" Tessel_connect: ctx->FolderName: dupbox"), std::wstring::npos);
  EXPECT_NE(log.rfind(L" Tessel_connect: ctx->FileName: header.key"), std::wstring::npos);
  EXPECT_NE(log.rfind(L" Tessel_connect: pin-code is cached"), std::wstring::npos);

  // A copy outlives its source.
  void* second = ContextDup(source);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Unregister(source), 0u);
  data.clear();
  EXPECT_EQ(Read(second, 0, 6, &data), 0u);
  EXPECT_EQ(data, "header");
  EXPECT_EQ(ContextFree(second), 0u);
  // A second free of the same context is detected and refused.
  EXPECT_EQ(ContextFree(second), SUP_ERR_PARAM);
}

TEST_P(InfoHandlersTest, UnregisterWithoutContextKeepsItsSizeAndWithOneShrinksIt) {
  Record none = RecordFor(SUPSYS_FUN_UNREGISTER);
  // The declared size is 99. Without a context, UNREGISTER writes back 16, its record's size; with
  // one it writes back 8.
  none.Set("record_size", 99);
  EXPECT_EQ(Call(SUPSYS_FUN_UNREGISTER, nullptr, none), 0u);
  EXPECT_EQ(none.RecordSize(), 16u);
  EXPECT_TRUE(Log().find(L" Tessel_unregister: ok, but context was free") != std::wstring::npos);

  void* ctx = Register();
  ASSERT_NE(ctx, nullptr);
  Record r = RecordFor(SUPSYS_FUN_UNREGISTER);
  EXPECT_EQ(Call(SUPSYS_FUN_UNREGISTER, ctx, r), 0u);
  EXPECT_EQ(r.RecordSize(), 8u);
  EXPECT_TRUE(Log().find(L" Tessel_unregister: ok for free context and unload_library") != std::wstring::npos);
  Record again = RecordFor(SUPSYS_FUN_UNREGISTER);
  // The context was released by the first UNREGISTER, so a second one is refused.
  EXPECT_EQ(Call(SUPSYS_FUN_UNREGISTER, ctx, again), SUP_ERR_PARAM);

  Record freeNull = RecordFor(SUPSYS_FUN_CONTEXT_FREE);
  freeNull.Set("record_size", 99);
  // CONTEXT_FREE with a null context succeeds without touching the size field, which stays 99.
  EXPECT_EQ(Call(SUPSYS_FUN_CONTEXT_FREE, nullptr, freeNull), 0u);
  EXPECT_EQ(freeNull.RecordSize(), 99u);
  EXPECT_TRUE(Log().find(L" Tessel_context_free: ok, but context was null") != std::wstring::npos);
  Record nickNull = RecordFor(SUPSYS_FUN_NICKNAME);
  // NICKNAME, unlike UNREGISTER and CONTEXT_FREE, refuses a null context.
  EXPECT_EQ(Call(SUPSYS_FUN_NICKNAME, nullptr, nickNull), SUP_ERR_PARAM);
  EXPECT_TRUE(Log().find(L" Tessel_info_nickname: NULL == ctx - SUP_ERR_PARAM") != std::wstring::npos);
}

// Kinds 0, 1 and 0x3000 have their own bit strings. The length field comes back as the bit count:
// 1, 6 or 5 depending on kind and table.
TEST_P(InfoHandlersTest, FlagsAnswerEachKindsBitString) {
  const struct {
    const char* name;
    bool group;
    uintptr_t kind;
    bool buffer;
    uintptr_t length;
    uint32_t status;
    uintptr_t lengthAfter;
    // The value the single buffer byte must hold after the call. The "3 bits" case still receives
    // the whole byte and a length of 5.
    int byte;  // -1: the buffer is not touched
    const wchar_t* trace;
  } cases[] = {
      {"reader general, length call", false, 0, false, 0, 0, 1, -1, L"... select TESSEL_FLAGS_GENERAL ... "},
      {"reader connect", false, 1, true, 8, 0, 6, 0x00, L"... select TESSEL_FLAGS_CONNECT ... "},
      {"reader rdr", false, 0x3000, true, 8, 0, 5, 0x78, L"... select TESSEL_FLAGS_RDR ... "},
      {"reader rdr, length 0 with buffer", false, 0x3000, true, 0, 0, 5, -1, L"finish, ok for string"},
      {"reader rdr, 3 bits", false, 0x3000, true, 3, 0, 5, 0x78, L"finish, ok for string"},
      {"group general", true, 0, true, 8, 0, 1, 0x00, L"... select TESSEL_FLAGS_GENERAL ... "},
      {"group connect", true, 1, true, 8, 0, 6, 0x04, L"... select TESSEL_FLAGS_GRP_CONNECT ... "},
      {"group rdr, length call", true, 0x3000, false, 0, 0, 5, -1, L"finish, ok for length"},
      {"unknown kind, length call", false, 2, false, 77, 0, 77, -1, L"unknown flags kind 2"},
      {"unknown kind with buffer", false, 0x3001, true, 8, SUP_ERR_PARAM, 8, -1, L"unknown flags kind 12289"},
      {"group unknown kind with buffer", true, 7, true, 8, SUP_ERR_PARAM, 8, -1, L"unknown flags kind 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case logs on its own, so Log() holds only this case's traces and cannot match an
    // earlier one.
    DebugLogFile::Mark();
    // One byte only, so writing a second byte of bits hits the guard.
    GuardedBuffer bits(1);
    Record r = RecordFor(SUPSYS_FUN_FLAGS);
    r.Set("kind", c.kind).Set("length", c.length).SetPointer("buffer", c.buffer ? bits.Data() : nullptr);
    const uint32_t status = c.group ? CallGroup(SUPSYS_FUN_FLAGS, r) : Call(SUPSYS_FUN_FLAGS, nullptr, r);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(r.Get("length"), c.lengthAfter);
    EXPECT_EQ(bits.Data()[0], c.byte < 0 ? Record::kMarker : c.byte);
    EXPECT_TRUE(bits.GuardIntact());
    const std::wstring handler = c.group ? L" Tessel_group_info_system_flag: " : L" Tessel_info_system_flag: ";
    // The group handler's start trace ends in four dots and the reader's in three, so the two are
    // told apart.
    EXPECT_TRUE(Log().find(handler + (c.group ? L"start ...." : L"start ...")) != std::wstring::npos);
    EXPECT_TRUE(Log().find(handler + c.trace) != std::wstring::npos) << standin_host::Narrow(Log());
  }
}

// The host's function runs with the calling thread's error mode made quiet; the process's mode
// is never touched, so threads in CALL at once cannot leave it changed.
TEST_P(InfoHandlersTest, CallRelaysTheHostFunctionUnderTheThreadsQuietErrorMode) {
  // Each case sets the process's and thread's modes, calls CALL, reads both modes, then restores
  // them before checking.
  void* ctx = Register();
  ASSERT_NE(ctx, nullptr);
  int argument = 0;
  const struct {
    const char* name;
    uint32_t code;
    bool function;
    UINT processMode;  // before, during and after
    DWORD threadBefore;
    uint32_t status;
    DWORD threadDuring;
    const wchar_t* trace;
  } cases[] = {
      {"known code", READER_FUN_READ, true, 0, 0, 0x4242, 0x8001, L" Tessel_aux_call:  for READER_FUN_READ"},
      {"unknown code, another bit set", 0x9999, true, SEM_NOGPFAULTERRORBOX, SEM_NOGPFAULTERRORBOX, 0x4242, 0x8003,
       L" Tessel_aux_call:  for unknown function!!!"},
      {"no function", SUPSYS_FUN_CALL, false, 0, 0, SUP_ERR_UNSUPPORTED, 0,
       L" Tessel_aux_call:  for SUPSYS_FUN_CALL  !!!SUP_ERR_UNSUPPORTED!!!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen = HostCallSeen();
    // SetErrorMode returns the previous mode. It is saved and restored after each case, so no case
    // leaves the process with its mode.
    const UINT savedProcess = SetErrorMode(c.processMode);
    DWORD savedThread = 0;
    SetThreadErrorMode(c.threadBefore, &savedThread);
    Record r = RecordFor(SUPSYS_FUN_CALL);
    r.Set("function_code", c.code).SetPointer("function", c.function ? reinterpret_cast<void*>(HostFunction) : nullptr);
    r.SetPointer("argument", &argument);
    const uint32_t status = Call(SUPSYS_FUN_CALL, ctx, r);
    // Read before anything is restored, so they show what CALL left behind.
    const UINT processAfter = GetErrorMode();
    const DWORD threadAfter = GetThreadErrorMode();
    SetThreadErrorMode(savedThread, nullptr);
    SetErrorMode(savedProcess);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(processAfter, c.processMode);
    EXPECT_EQ(threadAfter, c.threadBefore) << "the thread's mode is set back";
    EXPECT_EQ(r.RecordSize(), 32u);
    // The case without a function expects SUP_ERR_UNSUPPORTED and no relay at all.
    EXPECT_EQ(g_seen.calls, c.function ? 1 : 0);
    if (c.function) {
      EXPECT_EQ(g_seen.context, ctx);
      EXPECT_EQ(g_seen.argument, &argument);
      EXPECT_EQ(g_seen.threadMode, c.threadDuring);
      // The process's mode seen inside the host function must equal the one set before the call.
      EXPECT_EQ(g_seen.processMode, c.processMode) << "the process's mode is not changed";
    }
    EXPECT_TRUE(Log().find(c.trace) != std::wstring::npos) << standin_host::Narrow(Log());
  }

  // Two threads whose calls cross: each sees its own quiet mode, and the process's mode stays.
  CrossedCall crossed{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr),
                      CreateEventW(nullptr, TRUE, FALSE, nullptr), {}, {false, false}};
  // The thread functions reach the events and results through this pointer.
  g_crossed = &crossed;
  // Process mode 0, so any change made by either call shows up.
  const UINT savedProcess = SetErrorMode(0);
  // The raw handler lets each thread call CALL on its own.
  const standin_host::HostHandler handler = standin_host::StandinHost::Find(reader_, SUPSYS_FUN_CALL);
  ASSERT_NE(handler, nullptr);
  // The first thread starts at once with mode 0. The second waits until the first is inside, and
  // starts with SEM_NOGPFAULTERRORBOX, so it expects 0x8003.
  CallThread first{handler, ctx, reinterpret_cast<void*>(FirstHostFunction), nullptr, 0};
  CallThread second{handler, ctx, reinterpret_cast<void*>(SecondHostFunction), crossed.firstIn,
                    SEM_NOGPFAULTERRORBOX};
  HANDLE threads[2] = {CreateThread(nullptr, 0, &CallFromThread, &first, 0, nullptr),
                       CreateThread(nullptr, 0, &CallFromThread, &second, 0, nullptr)};
  ASSERT_NE(threads[0], nullptr);
  ASSERT_NE(threads[1], nullptr);
  // The first thread can only end after the second has entered, since it waits for secondIn. The
  // bound covers two waits.
  EXPECT_EQ(WaitForSingleObject(threads[0], 2 * kCrossingWait), WAIT_OBJECT_0);
  // Released only after the first thread has fully returned from CALL. The second call therefore
  // checks the modes after the first call's return.
  SetEvent(crossed.firstOut);
  EXPECT_EQ(WaitForSingleObject(threads[1], 2 * kCrossingWait), WAIT_OBJECT_0);
  const UINT processAfter = GetErrorMode();
  SetErrorMode(savedProcess);
  EXPECT_TRUE(crossed.crossed[0]) << "the second call did not come while the first was inside";
  EXPECT_TRUE(crossed.crossed[1]) << "the first call did not end while the second was inside";
  // 1 and 2 show both host functions' returns were relayed and both threads' modes restored;
  // otherwise the status would be 0xDEAD.
  EXPECT_EQ(first.status, 1u);
  EXPECT_EQ(second.status, 2u);
  EXPECT_EQ(crossed.seen[0].threadMode, 0x8001u);
  EXPECT_EQ(crossed.seen[1].threadMode, 0x8003u);
  EXPECT_EQ(crossed.seen[0].processMode, 0u);
  EXPECT_EQ(crossed.seen[1].processMode, 0u);
  EXPECT_EQ(processAfter, 0u) << "the process's mode was left changed";
  // Closes both threads and the three events.
  for (HANDLE h : {threads[0], threads[1], crossed.firstIn, crossed.secondIn, crossed.firstOut}) CloseHandle(h);
  g_crossed = nullptr;
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(InfoHandlersTest, VersionSupportInstanceAndTheTraceOnlyHandlers) {
  Record version = RecordFor(SUPSYS_FUN_VERSIONSUPPORT);
  // value0 and value3 are preset to 9 so that overwriting can be seen: value0 becomes 3 and the
  // other three values sum to 0.
  version.Set("value0", 9).Set("value3", 9);
  EXPECT_EQ(Call(SUPSYS_FUN_VERSIONSUPPORT, nullptr, version), 0u);
  EXPECT_EQ(version.RecordSize(), 24u);
  EXPECT_EQ(version.Get("value0"), 3u);
  EXPECT_EQ(version.Get("value1") + version.Get("value2") + version.Get("value3"), 0u);
  Record small = RecordFor(SUPSYS_FUN_VERSIONSUPPORT);
  // A size field of 23, one short of the record's 24, is refused and the record left unchanged.
  small.Set("record_size", 23).Set("value0", 9);
  EXPECT_EQ(Call(SUPSYS_FUN_VERSIONSUPPORT, nullptr, small), SUP_ERR_PARAM);
  EXPECT_EQ(small.Get("value0"), 9u);
  // The handler is called with no record at all and answers SUP_ERR_PARAM instead of reading one.
  EXPECT_EQ(standin_host::StandinHost::Find(reader_, SUPSYS_FUN_VERSIONSUPPORT)(nullptr, nullptr), SUP_ERR_PARAM);
  EXPECT_TRUE(Log().find(L" info_versionsupport: SUP_ERR_PARAM") != std::wstring::npos);

  Record instance = RecordFor(SUPSYS_FUN_INSTANCE);
  EXPECT_EQ(CallGroup(SUPSYS_FUN_INSTANCE, instance), 0u);
  EXPECT_EQ(instance.GetPointer<void>("module"), host().Module());

  void* ctx = Register();
  ASSERT_NE(ctx, nullptr);
  // Logging in caches the PIN, so DISCONNECT logs "pin-code is cached".
  ASSERT_EQ(Login(ctx), 0u);
  const struct {
    const char* name;
    uint32_t code;
    bool context;
    const wchar_t* trace;
  } traced[] = {
      {"SAME_MEDIA without context", READER_FUN_SAME_MEDIA, false, L" Tessel_info_same_media: ok 1, not realized!!!"},
      {"SAME_MEDIA", READER_FUN_SAME_MEDIA, true, L" Tessel_info_same_media: ok 2, not realized!!!"},
      {"DISCONNECT_CARRIER without context", READER_FUN_DISCONNECT_CARRIER, false, L" Tessel_disconnect_carrier: ok 1"},
      {"DISCONNECT_CARRIER", READER_FUN_DISCONNECT_CARRIER, true, L" Tessel_disconnect_carrier: ok 2"},
      {"CONNECT_CARRIER", READER_FUN_CONNECT_CARRIER, true, L" Tessel_connect_carrier: ok"},
      {"RESTORE_CONTEXT", READER_FUN_RESTORE_CONTEXT, true, L" Tessel_restore_context: ok, but not realized!"},
      {"UNIQUE_SET", READER_FUN_UNIQUE_SET, true, L" Tessel_unique_set ..."},
      {"CONNECT", SUPSYS_FUN_CONNECT, true, L" Tessel_connect: ctx->Tessel_Connect: TS00000000000001"},
      {"DISCONNECT", SUPSYS_FUN_DISCONNECT, true, L" Tessel_disconnect: ctx->Tessel_NickName: Tessel4200_TS00000000000001"},
  };
  for (const auto& c : traced) {
    SCOPED_TRACE(c.name);
    Record r = RecordFor(c.code);
    EXPECT_EQ(Call(c.code, c.context ? ctx : nullptr, r), 0u);
    EXPECT_TRUE(Log().find(c.trace) != std::wstring::npos);
  }
  // DISCONNECT is called once in this test, with the PIN cached, so the trace appears exactly
  // once.
  EXPECT_EQ(DebugLogFile::Count(L" Tessel_disconnect: pin-code is cached"), 1u);
  EXPECT_EQ(Unregister(ctx), 0u);
}

TEST_P(InfoHandlersTest, RegisterFailsWhenTheSupportLibraryCannotBeLoaded) {
  // A second copy of the build in a folder without the support library.
  const std::wstring bare = std::wstring(L"C:\\TesselHost\\nosupport\\") + GetParam().name;
  // Removes any copy left in this folder so Install puts a fresh one there.
  tessel_test::DeletePath(bare);
  // Only the build's DLL is copied; no support library is placed beside it.
  ASSERT_TRUE(standin_host::StandinHost::Install(tessel_test::ProgramFolder() + L"\\" + GetParam().name + L".dll", bare));
  standin_host::StandinHost other(bare);
  other.LeaveLoaded();
  standin_host::ReportToTest(other);
  ASSERT_TRUE(other.Load());
  const HostTable* table = other.Table(standin_host::ReaderKind::Token);
  Record r = RecordFor(SUPSYS_FUN_REGISTER);
  GuardedBuffer name = GuardedBuffer::Text(kCarrier);
  r.SetPointer("group_name_text", name.Wide());
  // Without a support library, REGISTER returns 0x1002 and leaves the context field at 0.
  EXPECT_EQ(other.Call(table, SUPSYS_FUN_REGISTER, nullptr, r), 0x1002u);
  EXPECT_EQ(r.Get("context"), 0u);
  EXPECT_TRUE(Log().find(L" Tessel_register: ERROR for support_load_library") != std::wstring::npos);
}

// One instance for the build this program drives, named by BuildName.
INSTANTIATE_TEST_SUITE_P(Build, InfoHandlersTest, ::testing::Values(BuildUnderTest()), BuildName);

}  // namespace
}  // namespace handler_test
