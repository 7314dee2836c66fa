/*
 * Turns the shared emulator state to and from a line-based text file and does the token's memory
 * accounting. Serialize writes a header, one counters line, the fault lines, then for each slot
 * its slot line followed, if present, by its token line and one line per object; Parse reads the
 * same keywords back and needs that order, since token and object lines attach to slots already
 * read. Byte strings go through the hex field helpers, and the format-call journal uses the same
 * field encoding one record per line.
 */
#include "emu_state.h"

#include <windows.h>

#include <algorithm>
#include <sstream>

namespace tokenemu {

namespace {

// The state file is line-based text; byte strings are written as hex so that labels with
// blanks, zeros or 1251 text survive. "-" is an absent attribute, "=" + hex a present one
// (so "=" alone is present and empty).
const char kHeader[] = "TesselEmu-State 1";

// Two lowercase digits per byte, high nibble first, so the output is always twice the input's
// length; for example the byte 0x3A becomes "3a".
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Accepts only lowercase hex, the form Hex writes, so "3A" fails. An odd length fails before
// anything is written; a bad digit fails with `out` holding the bytes decoded so far.
bool Unhex(const std::string& text, std::string* out) {
  if (text.size() % 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// A hex field that may be empty: written with a leading "=".
std::string Field(const std::string& bytes) { return "=" + Hex(bytes); }
// Requires the leading "=", so "" and "-" are rejected here and "=" alone gives empty bytes.
bool ReadField(const std::string& text, std::string* out) {
  return !text.empty() && text[0] == '=' && Unhex(text.substr(1), out);
}

std::string Optional(const OptionalBytes& v) { return v.present ? Field(v.bytes) : "-"; }
// Anything other than "-" is taken as present and must be a valid field. On a bad field `present`
// is already true, but the caller then rejects the whole line.
bool ReadOptional(const std::string& text, OptionalBytes* out) {
  if (text == "-") {
    *out = OptionalBytes();
    return true;
  }
  out->present = true;
  return ReadField(text, &out->bytes);
}

// Two blank-separated fields, so a PIN takes two words on a line and the parsers read salt and
// hash as separate words.
std::string Pin(const PinRecord& pin) { return Field(pin.salt) + " " + Field(pin.hash); }

}  // namespace

// The fixed part covers the overhead plus 4 for the class, 1 for CKA_TOKEN and 1 for CKA_PRIVATE.
// Absent attributes add nothing. Example: a present 3-byte label with the others absent gives 64 +
// 6 + 3 = 73. The sum is kept in 64 bits and clamped to the 32-bit maximum.
uint32_t ObjectFootprint(const EmuObject& object) {
  uint64_t size = kObjectOverhead + 4 + 1 + 1;
  for (const OptionalBytes* a : {&object.label, &object.application, &object.value}) {
    if (a->present) size += a->bytes.size();
  }
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

// Adds the footprints of the non-private objects only. The 64-bit sum is clamped like
// ObjectFootprint's.
uint32_t EmuToken::UsedPublic() const {
  uint64_t used = 0;
  for (const auto& o : objects) {
    if (!o.isPrivate) used += ObjectFootprint(o);
  }
  return used > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(used);
}

uint32_t EmuToken::UsedPrivate() const {
  uint64_t used = 0;
  for (const auto& o : objects) {
    if (o.isPrivate) used += ObjectFootprint(o);
  }
  return used > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(used);
}

// Saturates at 0, so a total set below the usage reports no free memory rather than wrapping.
// Example: total 100, used 120 gives 0.
uint32_t EmuToken::FreePublic() const {
  const uint32_t used = UsedPublic();
  return used >= totalPublic ? 0 : totalPublic - used;
}

uint32_t EmuToken::FreePrivate() const {
  const uint32_t used = UsedPrivate();
  return used >= totalPrivate ? 0 : totalPrivate - used;
}

// Linear search by handle; the first match wins and nullptr means the handle is not on this token.
EmuObject* EmuToken::FindObject(uint32_t handle) {
  for (auto& o : objects) {
    if (o.handle == handle) return &o;
  }
  return nullptr;
}

EmuSlot* EmuState::FindSlot(uint32_t id) {
  for (auto& s : slots) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

EmuToken* EmuState::PresentToken(uint32_t slot) {
  EmuSlot* s = FindSlot(slot);
  return s && s->present ? &s->token : nullptr;
}

EmuFault* EmuState::FindFault(uint32_t kind) {
  for (auto& f : faults) {
    if (f.kind == kind) return &f;
  }
  return nullptr;
}

// Uses the system clock in FILETIME ticks but never returns a value at or below the last one, even
// if the clock stands still or goes back. Example: lastInstance 500 with a clock stamp of 400
// yields 501. Because lastInstance is serialised, this holds across processes sharing the file.
uint64_t EmuState::NewInstance() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t stamp = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  lastInstance = std::max(lastInstance + 1, stamp);
  return lastInstance;
}

// Twelve blank-separated words ending in a newline: five numbers, the label and block fields, two
// words per PIN, and callsBefore. ParseFormatJournalLine reads them back in the same order.
std::string FormatJournalLine(const FormatRecord& r) {
  std::ostringstream line;
  line << r.process << " " << r.slot << " " << r.value1 << " " << r.value2 << " " << r.rv << " " << Field(r.label)
       << " " << Field(r.block) << " " << Pin(r.firstPin) << " " << Pin(r.secondPin) << " " << r.callsBefore << "\n";
  return line.str();
}

// All or nothing: `out` is only assigned after every word has been read and every field has
// decoded. Trailing words after callsBefore are ignored.
bool ParseFormatJournalLine(const std::string& line, FormatRecord* out) {
  std::istringstream words(line);
  FormatRecord r;
  std::string label, block, salt1, hash1, salt2, hash2;
  if (!(words >> r.process >> r.slot >> r.value1 >> r.value2 >> r.rv >> label >> block >> salt1 >> hash1 >> salt2 >>
        hash2 >> r.callsBefore) ||
      !ReadField(label, &r.label) || !ReadField(block, &r.block) || !ReadField(salt1, &r.firstPin.salt) ||
      !ReadField(hash1, &r.firstPin.hash) || !ReadField(salt2, &r.secondPin.salt) ||
      !ReadField(hash2, &r.secondPin.hash)) {
    return false;
  }
  *out = std::move(r);
  return true;
}

// A token line is written only for a present slot, right after its slot line, and its objects
// follow it. Parse rejects token or object lines whose slot was not declared present earlier, so
// this order must be kept.
std::string EmuState::Serialize() const {
  std::ostringstream out;
  out << kHeader << "\n";
  out << "counters " << nextSlot << " " << nextHandle << " " << lastInstance << "\n";
  for (const auto& f : faults) {
    out << "fault " << f.kind << " " << f.code << " " << f.slot << " " << f.afterCount << " " << f.seen << "\n";
  }
  for (const auto& s : slots) {
    out << "slot " << s.id << " " << (s.present ? 1 : 0) << "\n";
    if (!s.present) continue;
    const EmuToken& t = s.token;
    out << "token " << s.id << " " << t.instance << " " << Field(t.label) << " " << Field(t.model) << " "
        << Field(t.serial) << " " << int(t.hwMajor) << " " << int(t.hwMinor) << " " << int(t.fwMajor) << " "
        << int(t.fwMinor) << " " << t.flags << " " << t.totalPublic << " " << t.totalPrivate << " "
        << Pin(t.userPin) << " " << Pin(t.soPin) << "\n";
    for (const auto& o : t.objects) {
      out << "object " << s.id << " " << o.handle << " " << o.objectClass << " " << (o.token ? 1 : 0) << " "
          << (o.isPrivate ? 1 : 0) << " " << Optional(o.label) << " " << Optional(o.application) << " "
          << Optional(o.value) << "\n";
    }
  }
  return out.str();
}

// Builds into a local state and moves it into `out` only at the end, so any failure leaves `out`
// untouched. A file without a counters line keeps the default counters.
bool EmuState::Parse(const std::string& text, EmuState* out) {
  std::istringstream in(text);
  std::string line;
  // The first line must equal the header exactly; a file of another version is rejected as a
  // whole.
  if (!std::getline(in, line) || line != kHeader) return false;
  EmuState state;
  while (std::getline(in, line)) {
    // Blank lines, including one left by a final newline, are skipped rather than treated as an
    // unknown keyword.
    if (line.empty()) continue;
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "counters") {
      if (!(words >> state.nextSlot >> state.nextHandle >> state.lastInstance)) return false;
    } else if (kind == "fault") {
      EmuFault f;
      if (!(words >> f.kind >> f.code >> f.slot >> f.afterCount >> f.seen)) return false;
      state.faults.push_back(f);
    } else if (kind == "slot") {
      EmuSlot s;
      int present = 0;
      if (!(words >> s.id >> present)) return false;
      s.present = present != 0;
      state.slots.push_back(s);
    } else if (kind == "token") {
      uint32_t id = 0;
      std::string label, model, serial, userSalt, userHash, soSalt, soHash;
      int hw1, hw2, fw1, fw2;
      EmuToken t;
      if (!(words >> id >> t.instance >> label >> model >> serial >> hw1 >> hw2 >> fw1 >> fw2 >> t.flags >>
            t.totalPublic >> t.totalPrivate >> userSalt >> userHash >> soSalt >> soHash)) {
        return false;
      }
      if (!ReadField(label, &t.label) || !ReadField(model, &t.model) || !ReadField(serial, &t.serial) ||
          !ReadField(userSalt, &t.userPin.salt) || !ReadField(userHash, &t.userPin.hash) ||
          !ReadField(soSalt, &t.soPin.salt) || !ReadField(soHash, &t.soPin.hash)) {
        return false;
      }
      // The version numbers were read as int so they are not taken as characters; the casts keep
      // only the low 8 bits, so 257 becomes 1.
      t.hwMajor = static_cast<uint8_t>(hw1);
      t.hwMinor = static_cast<uint8_t>(hw2);
      t.fwMajor = static_cast<uint8_t>(fw1);
      t.fwMinor = static_cast<uint8_t>(fw2);
      // The slot line must come first and say present; a later token line for the same slot
      // replaces the earlier token.
      EmuSlot* s = state.FindSlot(id);
      if (!s || !s->present) return false;
      s->token = std::move(t);
    } else if (kind == "object") {
      uint32_t id = 0;
      int token = 0, isPrivate = 0;
      std::string label, application, value;
      EmuObject o;
      if (!(words >> id >> o.handle >> o.objectClass >> token >> isPrivate >> label >> application >> value)) {
        return false;
      }
      if (!ReadOptional(label, &o.label) || !ReadOptional(application, &o.application) ||
          !ReadOptional(value, &o.value)) {
        return false;
      }
      o.token = token != 0;
      o.isPrivate = isPrivate != 0;
      // PresentToken fails for an unknown or empty slot, so an object line without a preceding
      // present slot rejects the file.
      EmuToken* t = state.PresentToken(id);
      if (!t) return false;
      t->objects.push_back(std::move(o));
    } else {
      // Any unknown keyword makes the whole file invalid rather than being skipped.
      return false;
    }
  }
  *out = std::move(state);
  return true;
}

// Cuts to `width` and then pads with blanks to exactly `width`. Example: "abc" at width 5 gives
// "abc  "; "abcdefg" gives "abcde".
std::string PadField(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

}  // namespace tokenemu
