// tokenemu_ctl: manual control of the token emulator's shared state, for the demo and for
// checks by hand. It loads the emulator from its own folder and works through the control
// exports, so it sees the same state file as every other process (TESSEL_EMU_STATE).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "tokenemu_client.h"

namespace {

using tokenemu::Emulator;
using tokenemu::Fault;

// Printed to stderr with exit code 2 when no command is given, or when a command's name, argument
// count or numbers match none of the forms Run accepts.
const char kUsage[] =
    "usage: tokenemu_ctl COMMAND [ARGS]\n"
    "  list                               tokens with memory and objects\n"
    "  reset                              no tokens, no faults, empty journal\n"
    "  add [--serial S] [--model M] [--label L] [--pin P] [--so-pin P]\n"
    "      [--public BYTES] [--private BYTES] [--hw MAJOR.MINOR] [--fw MAJOR.MINOR] [--flags HEX]\n"
    "  remove SLOT                        pull the token out of SLOT\n"
    "  pin SLOT PIN                       set the user PIN\n"
    "  so-pin SLOT PIN                    set the SO PIN\n"
    "  memory SLOT PUBLIC PRIVATE         set the total public and private memory\n"
    "  fault NAME [CODE [SLOT [AFTER]]]   switch a fault on (CODE hex or decimal; SLOT '*' = any)\n"
    "  faults                             list the faults switched on\n"
    "  clear-faults\n"
    "  journal                            the calls of every process on this state file\n"
    "  path                               the state file in use\n"
    "fault names: initialize, slot-list, pulled-between-slot-lists, added-between-slot-lists,\n"
    "  token-info, open-session, login, create-object, set-attribute, destroy-object, get-attribute,\n"
    "  aux-list, aux-list-null, aux-format-entry-null, format-accepts-only (AFTER: the attempt, 0 none)\n";

// The table is built once, on first use. The "fault" command looks names up here by exact match,
// so a name must be spelled as listed, in lower case.
const std::map<std::string, Fault>& FaultNames() {
  static const std::map<std::string, Fault> names = {
      {"initialize", Fault::InitializeFails},
      {"slot-list", Fault::SlotListFails},
      {"pulled-between-slot-lists", Fault::TokenPulledBetweenSlotLists},
      {"added-between-slot-lists", Fault::TokenAddedBetweenSlotLists},
      {"token-info", Fault::TokenInfoFails},
      {"open-session", Fault::OpenSessionFails},
      {"login", Fault::LoginAnswers},
      {"create-object", Fault::CreateObjectFails},
      {"set-attribute", Fault::SetAttributeFails},
      {"destroy-object", Fault::DestroyObjectFails},
      {"get-attribute", Fault::GetAttributeFails},
      {"aux-list", Fault::AuxListFails},
      {"aux-list-null", Fault::AuxListNull},
      {"aux-format-entry-null", Fault::AuxFormatEntryNull},
      {"format-accepts-only", Fault::FormatAcceptsOnly},
      {"find-objects", Fault::FindObjectsFails},
  };
  return names;
}

// Reverse lookup for the "faults" listing. It scans the table linearly and falls back to "fault
// N", with the kind's number, for a kind that has no name here.
std::string FaultName(Fault f) {
  for (const auto& n : FaultNames()) {
    if (n.second == f) return n.first;
  }
  return "fault " + std::to_string(static_cast<uint32_t>(f));
}

// Arguments are taken as 1251 text: the token's labels are 8-bit text of that code page.
std::string Narrow(const wchar_t* text) {
  // n includes the terminating zero, so the string gets n - 1 characters. n is 0 when the
  // conversion fails and 1 for an empty argument; both give an empty result with no second call.
  const int n = WideCharToMultiByte(1251, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(1251, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

// Base 0: "0x1F" is read as hex, a leading zero means octal ("017" is 15), and anything else is
// decimal. Empty text, or any character left after the number, fails and leaves *out unchanged.
bool Number(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (*end) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Splits at the first dot, so "4.2" gives 4 and 2. "4", "4." and "4.2.1" all fail; the last fails
// because "2.1" leaves a character unparsed.
bool Version(const std::string& text, uint8_t* major, uint8_t* minor) {
  const size_t dot = text.find('.');
  uint32_t a = 0, b = 0;
  if (dot == std::string::npos || !Number(text.substr(0, dot), &a) || !Number(text.substr(dot + 1), &b)) return false;
  *major = static_cast<uint8_t>(a);
  *minor = static_cast<uint8_t>(b);
  return true;
}

// Printable form of attribute bytes: text in quotes with escapes, or hex when mostly binary.
std::string Shown(const std::string& bytes) {
  // Every byte from 0x20 up, except 0x7F, counts as printable, so code page 1251 letters above
  // 0x7F count too.
  size_t printable = 0;
  for (unsigned char c : bytes) printable += (c >= 0x20 && c != 0x7F) ? 1 : 0;
  char buffer[8];
  std::string out;
  // The text form is used when at least three quarters of the bytes are printable. With 12
  // printable bytes out of 16, 48 >= 48 and the bytes are quoted; with 11 out of 16 they are not.
  // Empty input prints as "".
  if (bytes.empty() || printable * 4 >= bytes.size() * 3) {
    out = "\"";
    for (unsigned char c : bytes) {
      // Quotes and backslashes are escaped so the quoted form stays unambiguous. Other control
      // bytes become \xNN.
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c >= 0x20 && c != 0x7F) {
        out += static_cast<char>(c);
      } else {
        std::snprintf(buffer, sizeof(buffer), "\\x%02x", c);
        out += buffer;
      }
    }
    return out + "\"";
  }
  // The hex form shows at most the first 32 bytes, followed by "..." when more were cut off.
  for (size_t i = 0; i < bytes.size() && i < 32; ++i) {
    std::snprintf(buffer, sizeof(buffer), "%02x", static_cast<unsigned char>(bytes[i]));
    out += buffer;
  }
  if (bytes.size() > 32) out += "...";
  return out;
}

int List(Emulator& emu) {
  // Tokens arrive in slot order. Each token's objects come from a separate Objects call, which
  // includes private objects.
  const auto tokens = emu.Tokens();
  if (tokens.empty()) std::printf("no token present\n");
  for (const auto& t : tokens) {
    std::printf("slot %u: model %s serial %s label %s\n", t.slot, Shown(t.model).c_str(), Shown(t.serial).c_str(),
                Shown(t.label).c_str());
    std::printf("  hardware %u.%u firmware %u.%u flags 0x%08x\n", t.hardwareMajor, t.hardwareMinor, t.firmwareMajor,
                t.firmwareMinor, t.flags);
    std::printf("  public memory %u free of %u, private memory %u free of %u, %u objects\n", t.freePublicMemory,
                t.totalPublicMemory, t.freePrivateMemory, t.totalPrivateMemory, t.objectCount);
    for (const auto& o : emu.Objects(t.slot)) {
      std::printf("  object %u: class %u CKA_TOKEN %s %s", o.handle, o.objectClass, o.token ? "true" : "false",
                  o.isPrivate ? "private" : "public");
      // A missing attribute prints as "(none)", which tells a fixture without a label apart from
      // one whose label is empty ("").
      std::printf(" label %s", o.hasLabel ? Shown(o.label).c_str() : "(none)");
      std::printf(" application %s", o.hasApplication ? Shown(o.application).c_str() : "(none)");
      if (o.hasValue) {
        std::printf(" value %zu bytes\n", o.value.size());
      } else {
        std::printf(" value (none)\n");
      }
    }
  }
  return 0;
}

int Add(Emulator& emu, const std::vector<std::string>& args) {
  tokenemu::TokenSetup setup;
  // Options come in name/value pairs. Any option not given keeps its TokenSetup default, such as
  // serial "TS00000000000001" or user PIN "1234".
  for (size_t i = 0; i < args.size(); i += 2) {
    // An option name given as the last argument has no value. Add then exits with code 2 before
    // anything is added.
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "missing value after %s\n", args[i].c_str());
      return 2;
    }
    const std::string& name = args[i];
    const std::string& v = args[i + 1];
    bool ok = true;
    if (name == "--serial") setup.serial = v;
    else if (name == "--model") setup.model = v;
    else if (name == "--label") setup.label = v;
    else if (name == "--pin") setup.userPin = v;
    else if (name == "--so-pin") setup.soPin = v;
    else if (name == "--public") ok = Number(v, &setup.totalPublicMemory);
    else if (name == "--private") ok = Number(v, &setup.totalPrivateMemory);
    else if (name == "--flags") ok = Number(v, &setup.flags);
    else if (name == "--hw") ok = Version(v, &setup.hardwareMajor, &setup.hardwareMinor);
    else if (name == "--fw") ok = Version(v, &setup.firmwareMajor, &setup.firmwareMinor);
    else ok = false;
    // An unknown option, a number that does not parse or a bad version exits with code 2. The
    // token is added only once every option has parsed.
    if (!ok) {
      std::fprintf(stderr, "bad option %s %s\n", name.c_str(), v.c_str());
      return 2;
    }
  }
  // AddToken answers 0 when it could not add the token, so slot 0 means failure (exit code 1).
  const uint32_t slot = emu.AddToken(setup);
  if (!slot) {
    std::fprintf(stderr, "could not add the token\n");
    return 1;
  }
  std::printf("token added in slot %u\n", slot);
  return 0;
}

int Journal(Emulator& emu) {
  // The shared journal holds the calls of every process on the same state file, each tagged with
  // its process ID. PINs appear only as the lengths the journal keeps.
  for (const auto& e : emu.SharedJournal()) {
    std::printf("process %u: %-20s slot %u session %u rv 0x%x", e.process, e.call.c_str(), e.slot, e.session, e.rv);
    if (e.call == "C_Login") std::printf(" PIN length %u", e.pinLength);
    if (e.call == "C_SetPIN") std::printf(" PIN lengths %u -> %u", e.pinLength, e.newPinLength);
    std::printf("\n");
  }
  return 0;
}

// Exit codes are 0 for success, 1 for a missing emulator or a failed change, and 2 for usage
// errors. Each command must match both its name and its exact argument count. Any mismatch,
// including a number that does not parse, falls through to the usage text at the end.
int Run(const std::vector<std::string>& a) {
  if (a.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Instance loads the emulator by its vendor file name if this process has not loaded it yet.
  // Every command needs it, so this check comes before dispatch.
  Emulator& emu = Emulator::Instance();
  if (!emu.ok()) {
    std::fprintf(stderr, "the emulator %ls is not beside this program\n", tokenemu::EmulatorFileName());
    return 1;
  }
  const std::string& command = a[0];
  const size_t n = a.size() - 1;
  uint32_t slot = 0, x = 0, y = 0;
  // Shared exit for the slot commands. The client returns only true or false, so a failure prints
  // the likely cause and exits with 1.
  auto done = [](bool ok) {
    if (!ok) std::fprintf(stderr, "failed (no such token?)\n");
    return ok ? 0 : 1;
  };
  if (command == "list" && n == 0) return List(emu);
  if (command == "reset" && n == 0) {
    emu.Reset();
    return 0;
  }
  // "add" takes all the remaining arguments and does its own checking and exit codes.
  if (command == "add") return Add(emu, std::vector<std::string>(a.begin() + 1, a.end()));
  if (command == "remove" && n == 1 && Number(a[1], &slot)) return done(emu.RemoveToken(slot));
  if (command == "pin" && n == 2 && Number(a[1], &slot)) return done(emu.SetUserPin(slot, a[2]));
  if (command == "so-pin" && n == 2 && Number(a[1], &slot)) return done(emu.SetSoPin(slot, a[2]));
  if (command == "memory" && n == 3 && Number(a[1], &slot) && Number(a[2], &x) && Number(a[3], &y)) {
    return done(emu.SetMemory(slot, x, y));
  }
  // The defaults match SetFault's: code 5, any slot, and afterCount 0.
  if (command == "fault" && n >= 1 && n <= 4) {
    auto it = FaultNames().find(a[1]);
    uint32_t code = 5, after = 0;
    // Slot starts here as kAnySlot, so both an omitted SLOT and "*" mean any slot.
    slot = tokenemu::kAnySlot;
    const bool ok = it != FaultNames().end() && (n < 2 || Number(a[2], &code)) &&
                    (n < 3 || a[3] == "*" || Number(a[3], &slot)) && (n < 4 || Number(a[4], &after));
    // An unknown fault name or a number that does not parse falls through to the usage text, not
    // to a specific error.
    if (ok) {
      emu.SetFault(it->second, code, slot, after);
      return 0;
    }
  }
  if (command == "faults" && n == 0) {
    for (const auto& f : emu.Faults()) {
      std::printf("%s: code 0x%x", FaultName(f.fault).c_str(), f.code);
      if (f.slot != tokenemu::kAnySlot) std::printf(" slot %u", f.slot);
      // afterCount 0 is not shown. Otherwise the count of calls let through so far is printed next
      // to it.
      if (f.afterCount) std::printf(" after %u (%u let through)", f.afterCount, f.seen);
      std::printf("\n");
    }
    return 0;
  }
  if (command == "clear-faults" && n == 0) {
    emu.ClearFaults();
    return 0;
  }
  if (command == "journal" && n == 0) return Journal(emu);
  if (command == "path" && n == 0) {
    std::printf("%ls\n", emu.StatePath().c_str());
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  // argv[0] is skipped. Each argument is converted to code page 1251 before parsing, so labels and
  // PINs reach the emulator as 8-bit bytes.
  for (int i = 1; i < argc; ++i) args.push_back(Narrow(argv[i]));
  return Run(args);
}
