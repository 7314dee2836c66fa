// TesselVTAuto.exe of the x86 tree formats a token from its token page, driven from outside as a
// user drives it: the token selected in the tree, the format button pressed, the confirmation
// answered Yes. The 32-bit tool runs under WOW64 (in the x86 stage's Wine prefix, under
// emulation) with the x86 token emulator and the emulator's x86 auxiliary library beside it, and
// its format PIN settings in the 32-bit registry view. This 64-bit program sets up two tokens and
// the settings, drives the page, and then looks through the x64 build of the emulator, which
// shares the tokens' state file with the x86 one:
// - the emulator's format journal: one call, from the tool's process, for the selected token's
//   slot, with the 43-byte block byte for byte and the label and the settings' PINs at its
//   addresses;
// - the tool's last PKCS#11 call before the format: C_Finalize;
// - the tokens afterwards: the selected one erased and labelled, its new PINs work and the old one
//   does not; the other one as it was;
// - the debug log: the format's trace, and no PIN.
//
//   setuptool_x86_format_check.exe X86_BIN   (X86_BIN: the x86 tree's bin folder, a Windows path)
//
// It runs the tool once: about a minute under emulation, within a time limit of its own. It
// names every check, prints each failed one with "FAILED" and ends with "PASSED: n checks" or
// "FAILED: ...", as the x86 stage (tools/run-x86-stage) expects.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "containerobjects.h"
#include "debuglogfile.h"
#include "fakehost.h"
#include "plainchecks.h"
#include "processwindows.h"
#include "resource.h"
#include "testfiles.h"
#include "tokenemu_client.h"
#include "toolrun.h"

namespace {

using tessel_test::Utf8;
using Checks = tessel_test::PlainChecks;

// Passed checks are listed too: the run takes minutes.
Checks g_checks(true);

// About a minute under emulation, several on a busy machine.
constexpr DWORD kToolLimitMilliseconds = 900000;

const wchar_t kWorkFolder[] = L"C:\\TesselX86Format";
const wchar_t kToolFolder[] = L"C:\\TesselX86Format\\tool";
const wchar_t kStatePath[] = L"C:\\TesselX86Format\\tokens.state";
// The x86 tool and, beside it, the token emulator under the vendor's x86 PKCS#11 name and the
// emulator's auxiliary library, which the tool imports.
const wchar_t* const kToolFiles[] = {L"TesselVTAuto.exe", L"HalvardTessel4200FlexCSP11Win32.dll",
                                     L"HalvardTessel4200FlexCSP11.dll"};

// The tool's settings as the README documents them, in the 32-bit view.
const wchar_t kSettingsParent[] = L"SOFTWARE\\Tessel";
const wchar_t kSettingsKey[] = L"SOFTWARE\\Tessel\\TesselVTAuto";
// Not the defaults, and long enough that no trace line, time or handle in the log holds them
// by chance; the second one reaches the token as code page 1251 text.
const wchar_t kFormatPin1[] = L"Sq7soFormat";
const wchar_t kFormatPin2[] = L"Юзер8pin";

struct TokenPlan {
  const char* serial;
  const char* userPin;
  const char* soPin;
  // Containers with their files: name, private, value.
  struct File {
    const wchar_t* name;
    bool isPrivate;
    const char* value;
  };
  struct Container {
    const wchar_t* name;
    std::vector<File> files;
  };
  std::vector<Container> containers;
  int treeItems;  // the token's items in the tree without a login: token, containers, public files
};

// The first token stays; the second, in the next slot, is the one the user formats.
const TokenPlan kKept = {"TS00000000000861", "Kept4user", "Kept4soPin",
                         {{L"a1", {{L"name.key", false, "a1 name"}, {L"primary.key", true, "a1 key"}}}}, 3};
const TokenPlan kFormatted = {
    "TS00000000000862", "Old5user", "Old5soPin",
    {{L"b1", {{L"name.key", false, "b1 name"}, {L"header.key", false, "b1 header"}, {L"primary.key", true, "b1 key"}}},
     {L"b2", {{L"name.key", false, "b2 name"}}}},
    6};

const wchar_t kFormatQuestion[] =
    L"Форматирование приведет к потере всей информации на такене, продолжить форматирование?";

void Note(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

std::string Padded(const std::string& text, size_t width) {
  std::string out = text;
  out.resize(width, ' ');
  return out;
}

uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

// ---- The settings, in the 32-bit view, and what was there before.

bool KeyExists32(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool WriteSettings() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = true;
  for (const auto& value : {std::make_pair(L"FormatPin1", kFormatPin1), std::make_pair(L"FormatPin2", kFormatPin2)}) {
    const std::wstring text = value.second;
    ok = RegSetValueExW(key, value.first, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
         ok;
  }
  RegCloseKey(key);
  return ok;
}

// Takes the values away, and the keys that were not there before.
void RemoveSettings(bool keyExisted, bool parentExisted) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, L"FormatPin1");
    RegDeleteValueW(key, L"FormatPin2");
    RegCloseKey(key);
  }
  if (!keyExisted) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_WOW64_32KEY, 0);
  if (!parentExisted) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSettingsParent, KEY_WOW64_32KEY, 0);
}

// ---- The tokens, through the x64 emulator.

tokenemu::Emulator& Emu() { return tokenemu::Emulator::Instance(); }

uint32_t AddToken(const TokenPlan& plan) {
  tokenemu::TokenSetup setup;
  setup.serial = plan.serial;
  setup.label = "Old label";
  setup.userPin = plan.userPin;
  setup.soPin = plan.soPin;
  const uint32_t slot = Emu().AddToken(setup);
  if (slot == 0) return 0;
  for (const auto& container : plan.containers) {
    if (Emu().AddObject(slot, tessel_test::FolderObject(container.name)) == 0) return 0;
    for (const auto& file : container.files) {
      if (Emu().AddObject(slot, tessel_test::FileObject(container.name, file.name, file.value, file.isPrivate)) == 0) {
        return 0;
      }
    }
  }
  return slot;
}

tokenemu::TokenView TokenIn(uint32_t slot) {
  for (const auto& t : Emu().Tokens()) {
    if (t.slot == slot) return t;
  }
  return tokenemu::TokenView();
}

// Everything the token holds, as text: its label and every object with its attributes' bytes.
std::string Contents(uint32_t slot) {
  using tessel_test::HexText;
  std::string text = "label " + HexText(TokenIn(slot).label) + "\n";
  for (const auto& o : Emu().Objects(slot)) {
    text += "object " + std::to_string(o.handle) + " class " + std::to_string(o.objectClass) +
            (o.isPrivate ? " private" : " public") + (o.token ? " token" : " session") + " label " +
            (o.hasLabel ? HexText(o.label) : "-") + " application " +
            (o.hasApplication ? HexText(o.application) : "-") + " value " + (o.hasValue ? HexText(o.value) : "-") +
            "\n";
  }
  return text;
}

bool CheckLogin(uint32_t slot, CK_USER_TYPE user, const std::string& pin, CK_RV expected, const std::string& what) {
  const CK_RV rv = tessel_test::LoginToEmulatedToken(slot, user, pin);
  char answer[32];
  std::snprintf(answer, sizeof(answer), "C_Login answers 0x%lx", static_cast<unsigned long>(rv));
  return g_checks.That(rv == expected, what, answer);
}

// ---- The tool, driven from outside.

struct Deadline {
  ULONGLONG end;
  DWORD Left() const {
    const ULONGLONG now = GetTickCount64();
    return now >= end ? 0 : static_cast<DWORD>(end - now);
  }
};

std::wstring TextOf(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return buffer;
}

bool CopyTool(const std::wstring& x86Bin) {
  Checks::Scope scope(g_checks, "the x86 tool");
  bool ok = g_checks.That(tessel_test::CreateDirectories(kToolFolder), Utf8(kToolFolder) + " made");
  for (const wchar_t* file : kToolFiles) {
    const std::wstring from = x86Bin + L"\\" + file;
    const std::wstring to = std::wstring(kToolFolder) + L"\\" + file;
    ok = g_checks.That(CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE, Utf8(file) + " copied beside the tool",
                       "from " + Utf8(from)) &&
         ok;
  }
  return ok;
}

// Selects the token to format, presses the format button, answers Yes, then OK to the result,
// and leaves with the page's exit button once the page has listed the tokens again. The tool's
// process ID, or 0 when it did not start.
DWORD RunFormat() {
  Checks::Scope scope(g_checks, "the token page");
  const Deadline deadline{GetTickCount64() + kToolLimitMilliseconds};
  const std::string limit = "not within " + std::to_string(kToolLimitMilliseconds / 1000) + " s";
  tessel_test::ChildProcess tool;  // ends the tool if it still runs at the end
  if (!g_checks.That(tool.Start(std::wstring(kToolFolder) + L"\\TesselVTAuto.exe", L"", kWorkFolder),
                     "the tool starts")) {
    return 0;
  }
  const DWORD id = tool.Id();
  HWND main = tessel_test::WaitForWindow(id, fake_host::kToolTitle, deadline.Left());
  if (!g_checks.That(main != nullptr, "its main window shows", limit)) return id;
  HWND page = fake_host::ShowTokenPage(main);
  if (!g_checks.That(page != nullptr, "it has a token page")) return id;
  HWND tree = GetDlgItem(page, IDC_TREE_FSTOKEN);
  const int before = kKept.treeItems + kFormatted.treeItems;
  if (!g_checks.That(tessel_test::WaitForTreeItems(tree, before, deadline.Left()),
                     "the tree lists both tokens with their containers and public files (" + std::to_string(before) +
                         " items)",
                     std::to_string(SendMessageW(tree, TVM_GETCOUNT, 0, 0)) + " items")) {
    return id;
  }
  // The tree lists the tokens in slot order.
  const auto first = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  const auto second =
      reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(first)));
  if (!g_checks.That(second != nullptr, "a second token item")) return id;
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(second));
  // The panel names the selected token.
  HWND frame = GetDlgItem(page, IDC_TOKEN_FRAME);
  const std::string serial = kFormatted.serial;
  const std::wstring caption = L"Токен SN: " + std::wstring(serial.begin(), serial.end());
  while (TextOf(frame) != caption && deadline.Left() > 0) Sleep(50);
  if (!g_checks.Equal(TextOf(frame), caption, "the selected token in the panel")) return id;

  if (!g_checks.That(tessel_test::ClickButton(page, IDC_TOKEN_FORMAT), "the format button pressed")) return id;
  HWND box = tessel_test::WaitForMessageBox(id, deadline.Left());
  if (!g_checks.That(box != nullptr, "a confirmation", limit)) return id;
  bool gone = false;
  const tessel_test::ObservedBox question = tessel_test::AnswerShownMessageBox(box, IDYES, deadline.Left(), &gone);
  g_checks.Equal(question.text, kFormatQuestion, "confirmation text");
  g_checks.Equal(question.caption, L"Предупреждение", "confirmation caption");
  g_checks.That(question.buttons == std::vector<int>{IDYES, IDNO}, "confirmation buttons Yes and No");
  g_checks.Equal(static_cast<uintptr_t>(question.defaultButton), IDNO, "confirmation's default button No");
  if (!g_checks.That(gone, "the confirmation answered Yes", limit)) return id;
  box = tessel_test::WaitForMessageBox(id, deadline.Left());
  if (!g_checks.That(box != nullptr, "a result box", limit)) return id;
  const tessel_test::ObservedBox result = tessel_test::AnswerShownMessageBox(box, IDOK, deadline.Left(), &gone);
  g_checks.Equal(result.text, L"Такен отформатирован.", "result box text");
  g_checks.Equal(result.caption, L"TesselVTAuto", "result box caption");
  g_checks.That(result.buttons == std::vector<int>{IDOK}, "result box button OK alone");
  const int after = kKept.treeItems + 1;
  g_checks.That(tessel_test::WaitForTreeItems(tree, after, deadline.Left()),
                "the tree lists the tokens again, the formatted one empty (" + std::to_string(after) + " items)",
                std::to_string(SendMessageW(tree, TVM_GETCOUNT, 0, 0)) + " items");

  DWORD exitCode = 1;
  g_checks.That(tessel_test::ClickButton(page, IDC_TOKEN_EXIT), "the exit button pressed");
  const bool ended = tool.WaitForExit(deadline.Left(), &exitCode);
  g_checks.That(ended && exitCode == 0, "the tool ends with exit code 0",
                ended ? "exit code " + std::to_string(exitCode) : limit);
  return id;
}

// ---- What the tool did.

void CheckJournal(DWORD toolProcess, uint32_t slot, const std::string& pin1, const std::string& pin2) {
  Checks::Scope scope(g_checks, "format journal");
  const auto calls = Emu().FormatJournal();
  if (!g_checks.Equal(calls.size(), 1, "one call of the format function")) return;
  const tokenemu::FormatCall& call = calls[0];
  g_checks.Equal(call.process, toolProcess, "made by the tool's process");
  g_checks.Equal(call.slot, slot, "for the selected token's slot");
  g_checks.Equal(call.rv, 0, "answered 0");
  if (!g_checks.Equal(call.block.size(), 43, "the block is 43 bytes")) return;
  // The block as the vendor defines it; the three addresses are the tool's own, so they are
  // taken over once they are seen to be set.
  std::string expected(43, '\0');
  expected[0] = expected[1] = 1;
  for (size_t at : {2, 10, 14}) {
    g_checks.That(U32At(call.block, at) != 0, "an address at offset " + std::to_string(at));
    expected.replace(at, 4, call.block, at, 4);
  }
  expected[18] = expected[19] = expected[20] = 6;
  expected[21] = 9;
  const uint32_t values[] = {24000, 5000};  // the first attempt, which the emulator accepts
  for (size_t i = 0; i < 2; ++i) {
    for (size_t b = 0; b < 4; ++b) expected[22 + 4 * i + b] = static_cast<char>(values[i] >> (8 * b));
  }
  g_checks.SameBytes(call.block, expected, "the block byte for byte");
  g_checks.That(call.label == "Tessel4200flex", "offset 2: the label \"Tessel4200flex\"", "\"" + call.label + "\"");
  g_checks.That(Emu().PinIs(call.firstPin, pin1), "offset 10: the text of the setting FormatPin1");
  g_checks.That(Emu().PinIs(call.secondPin, pin2), "offset 14: the text of the setting FormatPin2");

  // The tool's PKCS#11 calls before the format end with C_Finalize.
  const auto pkcs11 = Emu().SharedJournal();
  const tokenemu::JournalEntry* last = nullptr;
  for (size_t i = 0; i < call.callsBefore && i < pkcs11.size(); ++i) {
    if (pkcs11[i].process == toolProcess) last = &pkcs11[i];
  }
  g_checks.That(last != nullptr && last->call == "C_Finalize" && last->rv == 0,
                "the tool's last PKCS#11 call before the format is C_Finalize, answered 0",
                last == nullptr ? "no call before it" : last->call + " answered " + std::to_string(last->rv));
}

void CheckTokens(uint32_t formatted, uint32_t kept, const std::string& keptBefore, const std::string& pin1,
                 const std::string& pin2) {
  {
    Checks::Scope scope(g_checks, "the formatted token");
    const tokenemu::TokenView token = TokenIn(formatted);
    g_checks.That(Emu().Objects(formatted).empty(), "erased", std::to_string(token.objectCount) + " objects");
    g_checks.That(token.freePublicMemory == token.totalPublicMemory &&
                      token.freePrivateMemory == token.totalPrivateMemory,
                  "all its memory free");
    g_checks.That(token.label == Padded("Tessel4200flex", 32), "labelled \"Tessel4200flex\"", "\"" + token.label + "\"");
    CheckLogin(formatted, CKU_USER, pin2, CKR_OK, "the user PIN is the setting FormatPin2");
    CheckLogin(formatted, CKU_SO, pin1, CKR_OK, "the SO PIN is the setting FormatPin1");
    CheckLogin(formatted, CKU_USER, kFormatted.userPin, CKR_PIN_INCORRECT, "the old user PIN is refused");
    CheckLogin(formatted, CKU_SO, kFormatted.soPin, CKR_PIN_INCORRECT, "the old SO PIN is refused");
  }
  {
    Checks::Scope scope(g_checks, "the other token");
    const std::string now = Contents(kept);
    g_checks.That(now == keptBefore, "label and objects byte for byte as before", "before:\n" + keptBefore + "now:\n" + now);
    CheckLogin(kept, CKU_USER, kKept.userPin, CKR_OK, "its user PIN still works");
  }
}

void CheckLog(const std::wstring& pin1, const std::wstring& pin2) {
  Checks::Scope scope(g_checks, "debug log");
  const std::wstring log = tessel_test::DebugLogFile::Text();
  g_checks.That(log.find(L" TesselFormatToken: ...  ok, formated for I!") != std::wstring::npos,
                "the format's trace \" ok, formated for I!\"");
  g_checks.That(log.find(pin1) == std::wstring::npos && log.find(pin2) == std::wstring::npos, "no PIN in the log");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::printf("usage: setuptool_x86_format_check X86_BIN_FOLDER\nFAILED: no x86 tree named\n");
    return 2;
  }
  const std::wstring x86Bin = argv[1];
  Note("The x86 setup tool TesselVTAuto.exe formats a token from its token page");
  const std::string pin1 = tessel_test::ToCp1251(kFormatPin1);
  const std::string pin2 = tessel_test::ToCp1251(kFormatPin2);
  // No host, so the install page shows no box of its own at start.
  g_checks.That(fake_host::Clear() && tessel_test::DeletePath(kWorkFolder) &&
                    tessel_test::CreateDirectories(kWorkFolder),
                "what earlier runs left in the prefix is cleared");
  const bool keyExisted = KeyExists32(kSettingsKey);
  const bool parentExisted = KeyExists32(kSettingsParent);
  const bool logExisted = tessel_test::FileExists(tessel_test::DebugLogFile::Path());
  // The tool inherits the tokens' state file.
  SetEnvironmentVariableW(L"TESSEL_EMU_STATE", kStatePath);
  uint32_t kept = 0, formatted = 0;
  std::string keptBefore;
  {
    Checks::Scope scope(g_checks, "set-up");
    if (g_checks.That(Emu().ok(), "the x64 token emulator beside this program") &&
        g_checks.Equal(Emu().StatePath(), kStatePath, "its state file")) {
      Emu().Reset();
      kept = AddToken(kKept);
      formatted = AddToken(kFormatted);
      keptBefore = Contents(kept);
    }
    g_checks.That(kept != 0 && formatted != 0 && formatted != kept, "two tokens in two slots",
                  std::to_string(kept) + " and " + std::to_string(formatted));
    g_checks.That(WriteSettings(), "FormatPin1 and FormatPin2 set in the 32-bit view");
    g_checks.That(tessel_test::DebugLogFile::Create(), "the debug log switched on");
  }
  if (g_checks.Failed() == 0 && CopyTool(x86Bin)) {
    const ULONGLONG start = GetTickCount64();
    const DWORD tool = RunFormat();
    Note("   TesselVTAuto.exe on its token page: " + std::to_string((GetTickCount64() - start) / 1000) + " s");
    if (tool != 0) {
      CheckJournal(tool, formatted, pin1, pin2);
      CheckTokens(formatted, kept, keptBefore, pin1, pin2);
      CheckLog(kFormatPin1, kFormatPin2);
    }
  }
  RemoveSettings(keyExisted, parentExisted);
  if (!logExisted) tessel_test::DebugLogFile::Remove();
  Emu().Reset();
  Emu().Unload();
  tessel_test::DeletePath(kWorkFolder);
  return g_checks.Finish();
}
