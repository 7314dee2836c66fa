// pkcs11_conformance: runs the PKCS#11 call sequences the token store makes against a module
// and reports how the module answers.
//
// Two kinds of check:
//   standard  - what any PKCS#11 module must answer; a different answer is a failure.
//   reliance  - what the store relies on beyond the standard (searches never ended, figures a
//               token may leave unavailable). Against the token emulator (--strict) a
//               different answer is a failure; against another module it is printed as a
//               note, since that module is not the vendor's.
//
// Built natively (against SoftHSM2, token prepared by the caller) and for Windows (against the
// token emulator, which this program prepares itself through its control client).
//
//   pkcs11_conformance --module PATH --label LABEL --pin PIN [--strict]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "tokenemu_client.h"
#else
#include <dlfcn.h>
#endif

#include <p11-kit/pkcs11.h>

namespace {

// Settings from the command line. Label and PIN keep these defaults when their flags are absent,
// while an empty module path stops main before anything is loaded.
struct Options {
  std::string module;
  std::string label = "conformance";
  std::string pin = "1234";
  bool strict = false;
};

// Maps the return codes the checks can meet to their names. Any other code yields the fallback
// text, and Rv still adds the number so the code stays identifiable.
const char* RvName(CK_RV rv) {
  switch (rv) {
#define RV(name) \
  case name:     \
    return #name;
    RV(CKR_OK)
    RV(CKR_HOST_MEMORY)
    RV(CKR_SLOT_ID_INVALID)
    RV(CKR_GENERAL_ERROR)
    RV(CKR_FUNCTION_FAILED)
    RV(CKR_ARGUMENTS_BAD)
    RV(CKR_ATTRIBUTE_READ_ONLY)
    RV(CKR_ATTRIBUTE_TYPE_INVALID)
    RV(CKR_ATTRIBUTE_VALUE_INVALID)
    RV(CKR_DEVICE_ERROR)
    RV(CKR_DEVICE_MEMORY)
    RV(CKR_DEVICE_REMOVED)
    RV(CKR_FUNCTION_NOT_SUPPORTED)
    RV(CKR_OBJECT_HANDLE_INVALID)
    RV(CKR_OPERATION_ACTIVE)
    RV(CKR_OPERATION_NOT_INITIALIZED)
    RV(CKR_PIN_INCORRECT)
    RV(CKR_PIN_LEN_RANGE)
    RV(CKR_SESSION_HANDLE_INVALID)
    RV(CKR_SESSION_READ_ONLY)
    RV(CKR_TEMPLATE_INCOMPLETE)
    RV(CKR_TOKEN_NOT_PRESENT)
    RV(CKR_USER_ALREADY_LOGGED_IN)
    RV(CKR_USER_NOT_LOGGED_IN)
    RV(CKR_BUFFER_TOO_SMALL)
    RV(CKR_CRYPTOKI_NOT_INITIALIZED)
    RV(CKR_CRYPTOKI_ALREADY_INITIALIZED)
#undef RV
    default:
      return "another code";
  }
}

// Formats a code as its name followed by its hexadecimal value, for example CKR_OK (0x0). snprintf
// truncates to the 64-byte buffer rather than writing past it.
std::string Rv(CK_RV rv) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%s (0x%lx)", RvName(rv), static_cast<unsigned long>(rv));
  return buffer;
}

// Collects verdicts and counts them. main turns the failure count into the exit status, while
// notes never affect it.
class Report {
 public:
  explicit Report(bool strict) : strict_(strict) {}

  // A standard check fails in every mode. The detail is printed only on failure, so passing lines
  // stay short.
  void Standard(const std::string& name, bool ok, const std::string& detail = std::string()) {
    Print(ok ? "PASS" : "FAIL", name, ok ? std::string() : detail);
    if (!ok) ++failures_;
  }

  // A reliance check is a failure only under --strict. Otherwise a differing answer is printed as
  // NOTE and counted apart from failures.
  void Reliance(const std::string& name, bool ok, const std::string& detail = std::string()) {
    if (ok) {
      Print("PASS", name, std::string());
    } else if (strict_) {
      Print("FAIL", name, detail);
      ++failures_;
    } else {
      Print("NOTE", name, "this module differs from what the store relies on: " + detail);
      ++notes_;
    }
  }

  // A check of one return value.
  void StandardRv(const std::string& name, CK_RV got, CK_RV want) {
    Standard(name, got == want, "got " + Rv(got) + ", want " + Rv(want));
  }
  void RelianceRv(const std::string& name, CK_RV got, CK_RV want) {
    Reliance(name, got == want, "got " + Rv(got) + ", want " + Rv(want));
  }

  int failures() const { return failures_; }
  int notes() const { return notes_; }

 private:
  // Prints the verdict, two spaces and the name, adding ": " and the detail only when there is
  // one, e.g. FAIL  C_Login: got CKR_PIN_INCORRECT (0xa0), want CKR_OK (0x0).
  static void Print(const char* verdict, const std::string& name, const std::string& detail) {
    std::printf("%s  %s%s%s\n", verdict, name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  }
  bool strict_;
  int failures_ = 0;
  int notes_ = 0;
};

// Drives the call sequences against one module through its function list and reports each answer
// to the Report. The Options and Report are held by reference and must outlive the Runner.
class Runner {
 public:
  Runner(CK_FUNCTION_LIST* f, const Options& o, Report& r) : f_(f), o_(o), r_(r) {}

  // Only a failed C_Initialize or a missing token stops the run early; every later group runs
  // whatever earlier checks found. FindSlot sets slot_ for all that follows, each group closes its
  // sessions so the next starts without a login, and Finalize must come last because it leaves the
  // library uninitialized.
  bool Run() {
    if (!Initialize()) return false;
    if (!FindSlot()) return false;
    TokenInfo();
    Objects();
    OpenSearch();
    Login();
    Privacy();
    SetPin();
    Finalize();
    return true;
  }

 private:
  // Opens a read-write session on the chosen slot. A failure is reported only here, and the handle
  // stays 0, which later calls then receive.
  CK_SESSION_HANDLE Open() {
    CK_SESSION_HANDLE s = 0;
    const CK_RV rv = f_->C_OpenSession(slot_, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
    if (rv != CKR_OK) r_.StandardRv("C_OpenSession read-write", rv, CKR_OK);
    return s;
  }

  CK_RV LoginWith(CK_SESSION_HANDLE s, const std::string& pin) {
    return f_->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size());
  }

  // Both PINs are passed with their lengths rather than as terminated strings, and the casts only
  // satisfy the non-const pointer parameters.
  CK_RV SetPinOn(CK_SESSION_HANDLE s, const std::string& oldPin, const std::string& newPin) {
    return f_->C_SetPIN(s, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(oldPin.data())), oldPin.size(),
                        reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(newPin.data())), newPin.size());
  }

  // The store's five-attribute template: class, token, private, application, label.
  CK_RV CreateData(CK_SESSION_HANDLE s, bool isPrivate, const std::string& application, const std::string& label,
                   CK_OBJECT_HANDLE* h) {
    // The attribute values point at these locals and at the callers' strings, which must stay
    // alive until C_CreateObject returns.
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL token = CK_TRUE, priv = isPrivate ? CK_TRUE : CK_FALSE;
    CK_ATTRIBUTE t[] = {
        {CKA_CLASS, &cls, sizeof(cls)},
        {CKA_TOKEN, &token, sizeof(token)},
        {CKA_PRIVATE, &priv, sizeof(priv)},
        {CKA_APPLICATION, const_cast<char*>(application.data()), static_cast<CK_ULONG>(application.size())},
        {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())},
    };
    return f_->C_CreateObject(s, t, 5, h);
  }

  // Sets CKA_VALUE alone. An empty string gives a zero-length value, which the checks use to clear
  // a value.
  CK_RV SetValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, const std::string& value) {
    CK_ATTRIBUTE a = {CKA_VALUE, const_cast<char*>(value.data()), static_cast<CK_ULONG>(value.size())};
    return f_->C_SetAttributeValue(s, h, &a, 1);
  }

  // The store's search: class data, token objects, one handle per C_FindObjects.
  CK_RV StartSearch(CK_SESSION_HANDLE s) {
    // The template matches only data objects stored on the token, so session objects are never
    // found.
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL token = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_TOKEN, &token, sizeof(token)}};
    return f_->C_FindObjectsInit(s, t, 2);
  }

  // Fetches one handle per call until the module answers an error or a count other than 1. The
  // final answer is left in *last so callers can tell an exhausted search (CKR_OK, count 0) from a
  // failure. The search is not ended here.
  std::vector<CK_OBJECT_HANDLE> Drain(CK_SESSION_HANDLE s, CK_RV* last) {
    std::vector<CK_OBJECT_HANDLE> found;
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG n = 0;
    while ((*last = f_->C_FindObjects(s, &h, 1, &n)) == CKR_OK && n == 1) found.push_back(h);
    return found;
  }

  static bool Contains(const std::vector<CK_OBJECT_HANDLE>& v, CK_OBJECT_HANDLE h) {
    for (CK_OBJECT_HANDLE x : v) {
      if (x == h) return true;
    }
    return false;
  }

  // Reads a label into a 128-byte buffer. On any failure it returns an empty string, so callers
  // must look at *rv, since an empty label is also possible.
  std::string Label(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, CK_RV* rv) {
    char buffer[128];
    CK_ATTRIBUTE a = {CKA_LABEL, buffer, sizeof(buffer)};
    *rv = f_->C_GetAttributeValue(s, h, &a, 1);
    return *rv == CKR_OK ? std::string(buffer, a.ulValueLen) : std::string();
  }

  // Returns 0xFFFF when the query fails, a value that matches none of the states the checks
  // expect, so a failed query fails a state check instead of passing by chance.
  CK_STATE State(CK_SESSION_HANDLE s) {
    CK_SESSION_INFO info;
    std::memset(&info, 0, sizeof(info));
    const CK_RV rv = f_->C_GetSessionInfo(s, &info);
    return rv == CKR_OK ? info.state : 0xFFFF;
  }

  // The second call checks that an already initialized module refuses rather than resetting. The
  // run goes on either way, since the library is initialized.
  bool Initialize() {
    const CK_RV rv = f_->C_Initialize(nullptr);
    r_.StandardRv("C_Initialize with NULL", rv, CKR_OK);
    if (rv != CKR_OK) return false;
    r_.StandardRv("a second C_Initialize", f_->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    return true;
  }

  // The count query without a buffer must leave in n the number of slots with a token, and the
  // NULL count case must be refused.
  bool FindSlot() {
    CK_ULONG n = 0;
    r_.StandardRv("C_GetSlotList count without a buffer", f_->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    r_.StandardRv("C_GetSlotList with a NULL count", f_->C_GetSlotList(CK_TRUE, nullptr, nullptr),
                  CKR_ARGUMENTS_BAD);
    if (n == 0) {
      r_.Standard("a token is present", false, "no slot with a token");
      return false;
    }
    // The buffer has one entry more than the count. The one-short request uses n - 1, which cannot
    // wrap because n == 0 returned above. Example: with two slots, small starts at 1, and the
    // module must answer CKR_BUFFER_TOO_SMALL and set small to 2.
    std::vector<CK_SLOT_ID> slots(n + 1);
    CK_ULONG small = n - 1;
    const CK_RV rv = f_->C_GetSlotList(CK_TRUE, slots.data(), &small);
    r_.Standard("C_GetSlotList with a buffer one short", rv == CKR_BUFFER_TOO_SMALL && small == n,
                "got " + Rv(rv) + " and count " + std::to_string(small) + ", want CKR_BUFFER_TOO_SMALL and " +
                    std::to_string(n));
    // room is reset to the buffer's size because the one-short call overwrote its count. The
    // module sets room to the number of slots it wrote, which bounds the loop.
    CK_ULONG room = slots.size();
    r_.StandardRv("C_GetSlotList with a buffer", f_->C_GetSlotList(CK_TRUE, slots.data(), &room), CKR_OK);
    for (CK_ULONG i = 0; i < room; ++i) {
      CK_TOKEN_INFO info;
      if (f_->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
      // Token labels are 32 blank-padded bytes without a terminator, so the padding is cut before
      // comparing. An all-blank label makes find_last_not_of return npos, npos + 1 wraps to 0, and
      // the label becomes empty. A slot whose token info cannot be read is skipped.
      std::string label(reinterpret_cast<char*>(info.label), sizeof(info.label));
      label.erase(label.find_last_not_of(' ') + 1);
      if (label == o_.label) {
        slot_ = slots[i];
        return true;
      }
    }
    r_.Standard("the token labelled \"" + o_.label + "\" is present", false, "not found");
    return false;
  }

  void TokenInfo() {
    CK_TOKEN_INFO info;
    // The fill byte 0xA5 lies above 0x7E, so any model or serial byte the module leaves unwritten
    // fails the printable check below.
    std::memset(&info, 0xA5, sizeof(info));
    r_.StandardRv("C_GetTokenInfo", f_->C_GetTokenInfo(slot_, &info), CKR_OK);
    r_.StandardRv("C_GetTokenInfo to NULL", f_->C_GetTokenInfo(slot_, nullptr), CKR_ARGUMENTS_BAD);
    bool printable = true;
    // Every byte must be printable ASCII, padding included, so a NUL terminator or zero-byte
    // padding fails.
    for (unsigned char c : info.model) printable = printable && c >= 0x20 && c < 0x7F;
    for (unsigned char c : info.serialNumber) printable = printable && c >= 0x20 && c < 0x7F;
    r_.Standard("model and serial number are blank padded text", printable);
    // The store compares growth with the free figures and shows them; a token that leaves them
    // unavailable makes every growth look too large.
    const bool figures = info.ulFreePublicMemory != CK_UNAVAILABLE_INFORMATION &&
                         info.ulFreePrivateMemory != CK_UNAVAILABLE_INFORMATION &&
                         info.ulTotalPublicMemory != CK_UNAVAILABLE_INFORMATION &&
                         info.ulTotalPrivateMemory != CK_UNAVAILABLE_INFORMATION &&
                         info.ulFreePublicMemory <= info.ulTotalPublicMemory &&
                         info.ulFreePrivateMemory <= info.ulTotalPrivateMemory;
    // Besides being available, each free figure may not exceed its total; for example, free public
    // 4096 of 2048 fails just as an unavailable figure does.
    r_.Reliance("C_GetTokenInfo reports total and free public and private memory", figures,
                "free public " + std::to_string(info.ulFreePublicMemory) + " of " +
                    std::to_string(info.ulTotalPublicMemory) + ", free private " +
                    std::to_string(info.ulFreePrivateMemory) + " of " + std::to_string(info.ulTotalPrivateMemory));
  }

  // Works on one public object: creates it, queries the sizes, reads with buffers, tries a short
  // buffer and an absent attribute, sets its value, then destroys it and checks that the stale
  // object and session handles are refused.
  void Objects() {
    const CK_SESSION_HANDLE s = Open();
    CK_OBJECT_HANDLE folder = 0;
    // The application value is 10 bytes with the NUL kept as part of it, since the string is built
    // with an explicit length. The size check below expects exactly 10.
    const std::string app("NordCrypt\0", 10);
    r_.StandardRv("C_CreateObject with the five-attribute template",
                  CreateData(s, false, app, "Folder_conformance", &folder), CKR_OK);

    // Size query of the five attributes the store reads, then the read itself.
    CK_ATTRIBUTE t[] = {{CKA_CLASS, nullptr, 0}, {CKA_LABEL, nullptr, 0}, {CKA_APPLICATION, nullptr, 0},
                        {CKA_VALUE, nullptr, 0}, {CKA_PRIVATE, nullptr, 0}};
    // All lengths come back in one call. The expected lengths are the class size, 18 for the label
    // Folder_conformance, 10 for the application, 0 for the never-set value and 1 for the CK_BBOOL
    // of CKA_PRIVATE.
    CK_RV rv = f_->C_GetAttributeValue(s, folder, t, 5);
    const bool sizes = rv == CKR_OK && t[0].ulValueLen == sizeof(CK_OBJECT_CLASS) && t[1].ulValueLen == 18 &&
                       t[2].ulValueLen == 10 && t[3].ulValueLen == 0 && t[4].ulValueLen == 1;
    r_.Standard("attribute size query (a value never set reads as empty)", sizes,
                "got " + Rv(rv) + " and lengths " + std::to_string(t[0].ulValueLen) + "/" +
                    std::to_string(t[1].ulValueLen) + "/" + std::to_string(t[2].ulValueLen) + "/" +
                    std::to_string(t[3].ulValueLen) + "/" + std::to_string(t[4].ulValueLen));
    // The class and the flag start at values the module must overwrite, so a read that returns
    // CKR_OK without writing them fails the comparisons.
    CK_OBJECT_CLASS cls = 99;
    char label[32], application[16];
    CK_BBOOL priv = 9;
    // The NULL pointer for CKA_VALUE asks only for its length, while the other four are filled in
    // the same call.
    CK_ATTRIBUTE read[] = {{CKA_CLASS, &cls, sizeof(cls)},
                           {CKA_LABEL, label, sizeof(label)},
                           {CKA_APPLICATION, application, sizeof(application)},
                           {CKA_VALUE, nullptr, 0},
                           {CKA_PRIVATE, &priv, sizeof(priv)}};
    rv = f_->C_GetAttributeValue(s, folder, read, 5);
    r_.Standard("attribute read with buffers",
                rv == CKR_OK && cls == CKO_DATA && std::string(label, read[1].ulValueLen) == "Folder_conformance" &&
                    std::string(application, read[2].ulValueLen) == app && priv == CK_FALSE,
                "got " + Rv(rv));

    // A 4-byte buffer cannot hold the 18-byte label, so the module must answer
    // CKR_BUFFER_TOO_SMALL and mark the length unavailable rather than truncate.
    char tiny[4];
    CK_ATTRIBUTE shortRead = {CKA_LABEL, tiny, sizeof(tiny)};
    rv = f_->C_GetAttributeValue(s, folder, &shortRead, 1);
    r_.Standard("attribute read into a short buffer",
                rv == CKR_BUFFER_TOO_SMALL && shortRead.ulValueLen == CK_UNAVAILABLE_INFORMATION, "got " + Rv(rv));
    // CKA_MODULUS does not belong to a data object, so the answer must be
    // CKR_ATTRIBUTE_TYPE_INVALID with the length marked unavailable.
    CK_ATTRIBUTE lacking = {CKA_MODULUS, nullptr, 0};
    rv = f_->C_GetAttributeValue(s, folder, &lacking, 1);
    r_.Standard("attribute the object lacks",
                rv == CKR_ATTRIBUTE_TYPE_INVALID && lacking.ulValueLen == CK_UNAVAILABLE_INFORMATION,
                "got " + Rv(rv));

    // The store writes a file's content into the value of its existing data object; a token
    // may keep data values read-only after creation, the vendor's must not.
    rv = SetValue(s, folder, std::string("\x01\x02\x03", 3));
    r_.RelianceRv("C_SetAttributeValue of CKA_VALUE on a data object", rv, CKR_OK);
    // The readback and the empty value run only when the change succeeded, so a module that
    // refuses the change is reported by the reliance check alone.
    if (rv == CKR_OK) {
      char value[8];
      CK_ATTRIBUTE v = {CKA_VALUE, value, sizeof(value)};
      rv = f_->C_GetAttributeValue(s, folder, &v, 1);
      r_.Standard("the value reads back", rv == CKR_OK && std::string(value, v.ulValueLen) == "\x01\x02\x03",
                  "got " + Rv(rv));
      r_.StandardRv("CKA_VALUE of length 0", SetValue(s, folder, std::string()), CKR_OK);
    }
    r_.StandardRv("C_DestroyObject", f_->C_DestroyObject(s, folder), CKR_OK);
    CK_RV destroyed = CKR_OK;
    // Label is used here only for its return code, which on a destroyed handle must be
    // CKR_OBJECT_HANDLE_INVALID.
    Label(s, folder, &destroyed);
    r_.StandardRv("a destroyed object's handle", destroyed, CKR_OBJECT_HANDLE_INVALID);
    // The first close is not checked. The second, on the same handle, must be refused.
    f_->C_CloseSession(s);
    r_.StandardRv("a closed session's handle", f_->C_CloseSession(s), CKR_SESSION_HANDLE_INVALID);
  }

  // The store starts a search and never ends it; between its C_FindObjects it reads, creates,
  // changes and destroys objects. It searches each session once: a second search on a session
  // whose search is open is refused by the standard.
  void OpenSearch() {
    const CK_SESSION_HANDLE s = Open();
    CK_OBJECT_HANDLE h[3] = {0, 0, 0};
    // Three objects give the search more to hand out after the first one. Their creation results
    // are not checked.
    for (int i = 0; i < 3; ++i) {
      CreateData(s, false, "NordCrypt_search", "File_" + std::to_string(i), &h[i]);
    }
    CK_RV rv = StartSearch(s);
    r_.StandardRv("C_FindObjectsInit for data token objects", rv, CKR_OK);
    CK_OBJECT_HANDLE first = 0;
    CK_ULONG n = 0;
    rv = f_->C_FindObjects(s, &first, 1, &n);
    // Only one handle is asked for, so the search stays open with objects still to come.
    r_.Standard("C_FindObjects one handle at a time", rv == CKR_OK && n == 1, "got " + Rv(rv));

    CK_RV labelRv = CKR_OK;
    Label(s, first, &labelRv);
    r_.RelianceRv("attribute read while a search is open", labelRv, CKR_OK);
    CK_OBJECT_HANDLE created = 0;
    r_.RelianceRv("object creation while a search is open",
                  CreateData(s, false, "NordCrypt_search", "File_created", &created), CKR_OK);
    r_.RelianceRv("value change while a search is open", SetValue(s, first, "changed"), CKR_OK);
    // Destroy one the search has not handed out yet.
    CK_OBJECT_HANDLE victim = first == h[2] ? h[1] : h[2];
    r_.RelianceRv("object destruction while a search is open", f_->C_DestroyObject(s, victim), CKR_OK);

    CK_RV last = CKR_OK;
    const std::vector<CK_OBJECT_HANDLE> rest = Drain(s, &last);
    // After the reads and changes, the search must still answer CKR_OK and hand out at least one
    // more handle. Drain stops at the first error or at a count of 0.
    r_.Reliance("the open search goes on", last == CKR_OK && !rest.empty(),
                "got " + Rv(last) + " after " + std::to_string(rest.size()) + " more objects");
    // One call past Drain's last checks that the module keeps answering CKR_OK with count 0 rather
    // than failing the exhausted search. first is reused here only as the output buffer.
    rv = f_->C_FindObjects(s, &first, 1, &n);
    r_.Reliance("an exhausted search answers CKR_OK with count 0", rv == CKR_OK && n == 0,
                "got " + Rv(rv) + " and count " + std::to_string(n));

    // Nothing has called C_FindObjectsFinal yet, so the search is still active and a new init must
    // be refused.
    r_.StandardRv("a new C_FindObjectsInit on a session with a search left open", StartSearch(s),
                  CKR_OPERATION_ACTIVE);
    r_.StandardRv("C_FindObjectsFinal of the search left open", f_->C_FindObjectsFinal(s), CKR_OK);
    rv = StartSearch(s);
    const std::vector<CK_OBJECT_HANDLE> again = Drain(s, &last);
    // The object made during the open search must be found by the fresh search, whatever order the
    // module returns objects in.
    r_.Standard("a new search once the open one is ended", rv == CKR_OK && Contains(again, created),
                "got " + Rv(rv) + ", then " + std::to_string(again.size()) + " objects");
    f_->C_FindObjectsFinal(s);

    // Cleanup results are not checked. The handles all come from this session, which is still
    // open.
    for (CK_OBJECT_HANDLE x : {h[0], h[1], h[2], created}) f_->C_DestroyObject(s, x);
    f_->C_CloseSession(s);
  }

  // Login state is shared by the process's sessions: a login through a shows in b, a second login
  // through b is refused, closing a keeps the login, and closing b, the last session, ends it,
  // which the fresh session c must show as a public session.
  void Login() {
    const CK_SESSION_HANDLE a = Open(), b = Open();
    // Appending a digit yields a PIN that differs from the right one whatever it is, e.g. 1234
    // becomes 12349.
    r_.StandardRv("C_Login with a wrong PIN", LoginWith(a, o_.pin + "9"), CKR_PIN_INCORRECT);
    r_.StandardRv("C_Login", LoginWith(a, o_.pin), CKR_OK);
    r_.Standard("the login holds for the process's other session", State(b) == CKS_RW_USER_FUNCTIONS,
                "state " + std::to_string(State(b)));
    r_.StandardRv("a second C_Login", LoginWith(b, o_.pin), CKR_USER_ALREADY_LOGGED_IN);
    f_->C_CloseSession(a);
    r_.Standard("the login outlives a session that is not the last", State(b) == CKS_RW_USER_FUNCTIONS,
                "state " + std::to_string(State(b)));
    f_->C_CloseSession(b);
    const CK_SESSION_HANDLE c = Open();
    r_.Standard("the login ends with the last session", State(c) == CKS_RW_PUBLIC_SESSION,
                "state " + std::to_string(State(c)));
    f_->C_CloseSession(c);
  }

  // Labels of the data token objects the session finds; the handle of `wanted` in *handle.
  std::vector<std::string> FoundLabels(CK_SESSION_HANDLE s, const std::string& wanted, CK_OBJECT_HANDLE* handle) {
    // If the search cannot start, Drain fails at once and the list is empty. A label that cannot
    // be read is kept as an empty string, and *handle is left unchanged when no label matches.
    std::vector<std::string> labels;
    CK_RV last = CKR_OK;
    StartSearch(s);
    for (CK_OBJECT_HANDLE h : Drain(s, &last)) {
      CK_RV rv = CKR_OK;
      labels.push_back(Label(s, h, &rv));
      if (handle && labels.back() == wanted) *handle = h;
    }
    // Ending the search lets the same session search again. Without it, the next StartSearch would
    // be refused, as OpenSearch checks.
    f_->C_FindObjectsFinal(s);
    return labels;
  }

  static bool Has(const std::vector<std::string>& labels, const std::string& label) {
    for (const auto& l : labels) {
      if (l == label) return true;
    }
    return false;
  }

  // Object handles may differ between sessions, so objects are told apart by label here.
  void Privacy() {
    // The objects are created while logged in. Closing this only session ends that login before
    // the next checks.
    CK_SESSION_HANDLE s = Open();
    LoginWith(s, o_.pin);
    CK_OBJECT_HANDLE secret = 0, open = 0;
    r_.StandardRv("C_CreateObject of a private data object",
                  CreateData(s, true, "NordCrypt_p", "File_primary.key", &secret), CKR_OK);
    r_.StandardRv("C_CreateObject of a public data object while logged in",
                  CreateData(s, false, "NordCrypt_p", "File_header.key", &open), CKR_OK);
    f_->C_CloseSession(s);

    s = Open();
    // An empty wanted label with no handle pointer only collects labels.
    std::vector<std::string> labels = FoundLabels(s, std::string(), nullptr);
    r_.Standard("private objects are not found without a login",
                !Has(labels, "File_primary.key") && Has(labels, "File_header.key"));
    LoginWith(s, o_.pin);
    // This call also sets secret to the handle found by the current session.
    labels = FoundLabels(s, "File_primary.key", &secret);
    r_.Standard("private objects are found after the login",
                Has(labels, "File_primary.key") && Has(labels, "File_header.key"));
    r_.StandardRv("C_Logout", f_->C_Logout(s), CKR_OK);
    CK_RV rv = CKR_OK;
    // After C_Logout, reading the private object must fail; any code other than CKR_OK counts as a
    // pass.
    Label(s, secret, &rv);
    r_.Standard("a private object cannot be read without a login", rv != CKR_OK, "got " + Rv(rv));

    // Cleanup logs in again, since the private object is reachable only then, looks both handles
    // up anew and destroys the objects without checking the results.
    LoginWith(s, o_.pin);
    FoundLabels(s, "File_primary.key", &secret);
    FoundLabels(s, "File_header.key", &open);
    f_->C_DestroyObject(s, secret);
    f_->C_DestroyObject(s, open);
    f_->C_CloseSession(s);
  }

  void SetPin() {
    const CK_SESSION_HANDLE s = Open();
    // The new PIN always differs from the current one: with PIN 56785678 the other is 12341234,
    // otherwise it is 56785678.
    const std::string other = o_.pin == "56785678" ? "12341234" : "56785678";
    r_.StandardRv("C_SetPIN with a wrong old PIN", SetPinOn(s, o_.pin + "9", other), CKR_PIN_INCORRECT);
    // On a read-write public session C_SetPIN changes the user PIN after checking the old one, and
    // it must leave the session public.
    r_.StandardRv("C_SetPIN on a session that is not logged in", SetPinOn(s, o_.pin, other), CKR_OK);
    r_.Standard("C_SetPIN does not log in", State(s) == CKS_RW_PUBLIC_SESSION, "state " + std::to_string(State(s)));
    r_.StandardRv("C_Login with the new PIN", LoginWith(s, other), CKR_OK);
    // Setting the first PIN back leaves the token accepting the PIN from the options. Closing the
    // session then ends the login.
    r_.StandardRv("C_SetPIN back to the first PIN", SetPinOn(s, other, o_.pin), CKR_OK);
    f_->C_CloseSession(s);
  }

  // The session is opened before C_Finalize so its handle can be tried afterwards, when the
  // re-initialized library must not know it. The closing C_Finalize leaves the module
  // uninitialized, as it was at the start.
  void Finalize() {
    const CK_SESSION_HANDLE s = Open();
    r_.StandardRv("C_Finalize with NULL", f_->C_Finalize(nullptr), CKR_OK);
    CK_ULONG n = 0;
    r_.StandardRv("C_GetSlotList after C_Finalize", f_->C_GetSlotList(CK_TRUE, nullptr, &n),
                  CKR_CRYPTOKI_NOT_INITIALIZED);
    f_->C_Initialize(nullptr);
    CK_SESSION_INFO info;
    r_.StandardRv("a session from before C_Finalize", f_->C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
    f_->C_Finalize(nullptr);
  }

  CK_FUNCTION_LIST* f_;
  const Options& o_;
  Report& r_;
  CK_SLOT_ID slot_ = 0;
};

// Returns the module's C_GetFunctionList entry, or null. On non-Windows builds a load failure
// prints the loader's message. The library stays loaded for the rest of the process.
CK_C_GetFunctionList LoadModule(const std::string& path) {
#ifdef _WIN32
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) return nullptr;
  return reinterpret_cast<CK_C_GetFunctionList>(reinterpret_cast<void*>(GetProcAddress(module, "C_GetFunctionList")));
#else
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than in the
  // middle of a check.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "%s\n", dlerror());
    return nullptr;
  }
  return reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
#endif
}

#ifdef _WIN32
// The emulator's token for this run, in a state file of its own unless the caller chose one.
bool PrepareEmulatorToken(const Options& o) {
  // The state-file variable is set only when the caller has not set it. CreateDirectoryW's result
  // is ignored, so an existing folder does no harm.
  if (GetEnvironmentVariableW(L"TESSEL_EMU_STATE", nullptr, 0) == 0) {
    CreateDirectoryW(L"C:\\TesselEmuTests", nullptr);
    SetEnvironmentVariableW(L"TESSEL_EMU_STATE", L"C:\\TesselEmuTests\\conformance.state");
  }
  tokenemu::Emulator& emu = tokenemu::Emulator::Instance();
  if (!emu.ok()) return false;
  // Resetting before adding means the emulator holds just this token, with the label and PIN from
  // the options. An AddToken result of 0 is treated as failure.
  emu.Reset();
  tokenemu::TokenSetup setup;
  setup.label = o.label;
  setup.userPin = o.pin;
  return emu.AddToken(setup) != 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Flags that take a value are recognized only when a value follows. Anything else, including a
  // trailing --module, prints the usage and exits with status 2.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--strict") {
      o.strict = true;
    } else if (i + 1 < argc && a == "--module") {
      o.module = argv[++i];
    } else if (i + 1 < argc && a == "--label") {
      o.label = argv[++i];
    } else if (i + 1 < argc && a == "--pin") {
      o.pin = argv[++i];
    } else {
      std::fprintf(stderr, "usage: pkcs11_conformance [--module PATH] [--label LABEL] [--pin PIN] [--strict]\n");
      return 2;
    }
  }
#ifdef _WIN32
  // Without --module on Windows, the emulator's library beside this program is used: the program's
  // path is cut after its last separator, and the library's name is appended.
  if (o.module.empty()) {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    folder.resize(folder.find_last_of("\\/") + 1);
    const std::wstring name = tokenemu::EmulatorFileName();
    o.module = folder + std::string(name.begin(), name.end());  // the vendor's names are ASCII
  }
#endif
  if (o.module.empty()) {
    std::fprintf(stderr, "no module given (--module)\n");
    return 2;
  }
  CK_C_GetFunctionList getList = LoadModule(o.module);
  CK_FUNCTION_LIST* f = nullptr;
  // A missing export, a failing C_GetFunctionList or a null list each end the run with status 1
  // before any check.
  if (!getList || getList(&f) != CKR_OK || !f) {
    std::fprintf(stderr, "cannot load %s or its function list\n", o.module.c_str());
    return 1;
  }
#ifdef _WIN32
  // The token is prepared after the module loads and before the first call through its function
  // list.
  if (!PrepareEmulatorToken(o)) {
    std::fprintf(stderr, "cannot prepare the emulator's token\n");
    return 1;
  }
#endif
  std::printf("module %s%s\n", o.module.c_str(), o.strict ? " (strict)" : "");
  Report report(o.strict);
  Runner runner(f, o, report);
  const bool ran = runner.Run();
  std::printf("%d failures, %d notes\n", report.failures(), report.notes());
  // Exit status 0 needs the run to reach its end with no failures. Notes never change it.
  return ran && report.failures() == 0 ? 0 : 1;
}
