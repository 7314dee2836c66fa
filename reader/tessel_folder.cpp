// The token reader's folder handlers (open, close and delete a key container) and PIN
// handlers (take, drop, change and describe the PIN). Only PASSWD_CHANGE and the container
// handlers reach the token; LOGIN only caches the PIN, which the store presents at each file
// access.
#include <windows.h>

#include <cwchar>

#include "buildconfig.h"
#include "contextregistry.h"
#include "debuglog.h"
#include "handlerguard.h"
#include "handlersupport.h"
#include "hostcodes.h"
#include "hostrecords.h"
#include "msgbox.h"
#include "tesselhandlers.h"
#include "tokenstore_internal.h"
#include "xnstring.h"

using tessel_reader::LiveContext;
using tessel_reader::RunHandler;
using tessel_reader::SetRecordSize;

namespace {

// The host-3.6 x86 host takes a FOLDER_OPEN without a name as a success; every other host is
// told that there is no such folder.
constexpr bool kFolderOpenWithoutNameSucceeds = tessel_build::kHostVersion36 && tessel_build::kX86;

constexpr size_t kMinPinUnits = 4;
constexpr size_t kMaxPinUnits = 16;
// The scan of a PIN stops at this index: one digit more than the longest PIN shows it too long.
constexpr size_t kPinScanLimit = kMaxPinUnits + 1;
static_assert(kMaxPinUnits < kTesselNewPinUnits && kMaxPinUnits < kTesselPinUnits, "a PIN fits both fields");

// The term under which the host asks for the PIN.
constexpr wchar_t kPasswordTerm[] = L"Tessel пин-код";
constexpr uintptr_t kPasswordTermBytes = sizeof(kPasswordTerm);

constexpr uint32_t kPrimePasswordType = 3;  // RDR_LOGIN_INFO_PRIME_PASSWD

// The first rule a PIN breaks, or NULL when it is 4 to 16 decimal digits.
const wchar_t* PinFormError(const wchar_t* pin) {
  if (pin == nullptr) return L"pin-code is empty!";
  size_t scanned = 0;
  while (scanned < kPinScanLimit && pin[scanned] != 0) {
    const wchar_t unit = pin[scanned++];
    if (unit < L'0' || unit > L'9') return L"pin-code, here is wrong symbol (non number)!";
  }
  if (scanned < kMinPinUnits) return L"pin-code length is too small!";
  if (scanned > kMaxPinUnits) return L"pin-code length is too big!";
  return nullptr;
}

bool PinFormOk(const wchar_t* handler, const wchar_t* pin) {
  const wchar_t* error = PinFormError(pin);
  if (error == nullptr) return true;
  tessel::Trace({L"\n ", handler, L": error, ", error});
  return false;
}

// Copies a PIN that passed the form test into a field.
template <size_t N>
void CopyPin(wchar_t (&field)[N], const wchar_t* pin) {
  tessel::CopyToField(field, N, pin);
}

const wchar_t* LoginTypeName(uint32_t type, const wchar_t* unknown) {
  switch (type) {
    case 0:
      return L"RDR_LOGIN_INFO_NO";
    case 1:
      return L"RDR_LOGIN_INFO_PASSWD";
    case 2:
      return L"RDR_LOGIN_INFO_PASSWD_MASTER";
    case 3:
      return L"RDR_LOGIN_INFO_PRIME_PASSWD";
    case 4:
      return L"RDR_LOGIN_INFO_PUBLIC";
    case 0xFFFF:
      return L"RDR_LOGIN_INFO_UNKNOWN";
    default:
      return unknown;
  }
}

}  // namespace

extern "C" {

TESSEL_HANDLER(Tessel_folder_open) {
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<folder_open_record*>(record);
    DebugOut(L"\n Tessel_folder_open: ");
    SetRecordSize<folder_open_record>(record);
    if (r->name == nullptr) {
      if (kFolderOpenWithoutNameSucceeds) {
        DebugOut(L"\n Tessel_folder_open: ok, exit folder name is empty ?!? SUP_ERR_NO");
        return SUP_ERR_NO;
      }
      DebugOut(L"\n Tessel_folder_open: ok, but folder name is empty ?!? RDR_ERR_FILE_NOT_FOUND");
      return RDR_ERR_FILE_NOT_FOUND;
    }
    TesselContext* ctx = LiveContext(context);
    if (ctx == nullptr) {
      tessel_reader::TraceUnknownContext(L"Tessel_folder_open");
      return SUP_ERR_PARAM;
    }
    tessel::Trace({L"\n Tessel_folder_open: for folder name: ", r->name, L": "});
    // From here on nothing is open, whatever the outcome.
    tessel_reader::CloseFolderAndFile(ctx);

    int32_t exists = 0;
    if (TesselIsFolderExist(ctx, r->name, &exists) != TESSEL_OK) {
      DebugOut(L"\n Tessel_folder_open: SUP_ERR_PARAM, Tessel error!");
      return SUP_ERR_PARAM;
    }
    const bool create = r->mode != nullptr && (*r->mode & kModeCreate) != 0;
    if (!create && !exists) {
      DebugOut(L"\n Tessel_folder_open: RDR_ERR_FILE_NOT_FOUND, folder is missing");
      return RDR_ERR_FILE_NOT_FOUND;
    }
    if (create && exists) {
      DebugOut(L"\n Tessel_folder_open: RDR_ERR_FILE_EXIST, couldn't create - folder is exist");
      return RDR_ERR_FILE_EXIST;
    }
    if (create && TesselOpenFolder(ctx, r->name, 1) != TESSEL_OK) {
      DebugOut(L"\n Tessel_folder_open: SUP_ERR_PARAM, couldn't create new folder (Tessel error)");
      return SUP_ERR_PARAM;
    }
    ctx->FolderName = xnString_wcsdup(r->name);
    if (ctx->FolderName == nullptr) {
      DebugOut(L"\n Tessel_folder_open: SUP_ERR_MEMORY, Tessel error!");
      return SUP_ERR_MEMORY;
    }
    DebugOut(create ? L"\n Tessel_folder_open: ok, new folder is created" : L"\n Tessel_folder_open: ok, folder is open");
    return SUP_ERR_NO;
  });
}

TESSEL_HANDLER(Tessel_folder_close) {
  (void)record;
  return RunHandler([&]() -> uint32_t {
    DebugOut(L"\n Tessel_folder_close: ");
    TesselContext* ctx = LiveContext(context);
    if (ctx == nullptr) {
      tessel_reader::TraceUnknownContext(L"Tessel_folder_close");
      return SUP_ERR_PARAM;
    }
    wchar_t serial[tessel::kSerialTextUnits];
    tessel::CopySerial(ctx, serial);
    tessel::Trace({L"for FolderName: ", serial, L"\\", ctx->FolderName, L" ... "});
    tessel_reader::CloseFolderAndFile(ctx);
    DebugOut(L"ok");
    return SUP_ERR_NO;
  });
}

TESSEL_HANDLER(Tessel_folder_clear) {
  return RunHandler([&]() -> uint32_t {
    DebugOut(L"\n Tessel_folder_clear: ");
    // FOLDER_CLEAR's record is the size alone, yet it answers with FOLDER_OPEN's size.
    SetRecordSize<folder_open_record>(record);
    TesselContext* ctx = LiveContext(context);
    if (ctx == nullptr) {
      tessel_reader::TraceUnknownContext(L"Tessel_folder_clear");
      return SUP_ERR_PARAM;
    }
    if (ctx->FolderName == nullptr) {
      DebugOut(L"\n Tessel_folder_clear: ok, but no folder name parameter come");
      return SUP_ERR_NO;
    }
    // No PIN and a refused PIN are not told apart here: the host learns only that it failed.
    if (TesselClearFolder(ctx, ctx->FolderName) != TESSEL_OK) {
      DebugOut(L"\n Tessel_folder_clear: SUP_ERR_PARAM, Tessel Folder delete error");
      return SUP_ERR_PARAM;
    }
    tessel_reader::CloseFolderAndFile(ctx);
    DebugOut(L"\n Tessel_folder_clear: ok, folder was deleted");
    return SUP_ERR_NO;
  });
}

TESSEL_HANDLER(Tessel_login) {
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<login_record*>(record);
    DebugOut(L"\n Tessel_login: start ...");
    TesselContext* ctx = LiveContext(context);
    if (ctx == nullptr) {
      tessel_reader::TraceUnknownContext(L"Tessel_login");
      return SUP_ERR_PARAM;
    }
    const bool formOk = PinFormOk(L"Tessel_login", r->pin);
    // A failed LOGIN leaves no PIN cached, also when one was cached before.
    tessel_reader::WipePin(ctx);
    if (!formOk) return RDR_ERR_PASSWD_RULES;
    // The token is not asked here; a PIN it refused before is refused again at the next file
    // access without being presented (RejectedPin stays).
    CopyPin(ctx->pin, r->pin);
    SetRecordSize<login_record>(record);
    DebugOut(L"\n Tessel_login: Ok, exit");
    return SUP_ERR_NO;
  });
}

TESSEL_HANDLER(Tessel_logout) {
  return RunHandler([&]() -> uint32_t {
    DebugOut(L"\n Tessel_logout: start ... ");
    TesselContext* ctx = LiveContext(context);
    if (ctx == nullptr) {
      tessel_reader::TraceUnknownContext(L"Tessel_logout");
      return SUP_ERR_PARAM;
    }
    tessel_reader::WipePin(ctx);
    DebugOut(L"\n Tessel_logout: ok, pin-code is cleared, exit");
    SetRecordSize<size_only_record>(record);
    return SUP_ERR_NO;
  });
}

TESSEL_HANDLER(Tessel_passwd_change) {
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<passwd_change_record*>(record);
    TesselContext* ctx = LiveContext(context);
    if (ctx == nullptr) {
      tessel_reader::TraceUnknownContext(L"Tessel_passwd_change");
      return SUP_ERR_PARAM;
    }
    if (!PinFormOk(L"Tessel_passwd_change", r->new_pin)) return RDR_ERR_PASSWD_RULES;
    CopyPin(ctx->NewPin, r->new_pin);
    // The token checks the old PIN itself; a refusal keeps the old PIN cached. The new PIN is
    // needed only for the store's call: it is not left in the context either way.
    const bool changed = TesselSetNewPin(ctx) == TESSEL_OK;
    if (changed) {
      tessel_reader::WipePin(ctx);
      CopyPin(ctx->pin, ctx->NewPin);
      SecureZeroMemory(ctx->RejectedPin, sizeof(ctx->RejectedPin));
    }
    SecureZeroMemory(ctx->NewPin, sizeof(ctx->NewPin));
    if (!changed) return RDR_ERR_PASSWD_RULES;
    SetRecordSize<passwd_change_record>(record);
    // Shown once the process lock is released: a box nobody answers must not stop the host's
    // other threads.
    tessel::ShowMessageBoxAfterUnlock(L"Пин-код токена успешно изменен!", L"");
    return SUP_ERR_NO;
  });
}

TESSEL_HANDLER(Tessel_passwd_type) {
  (void)context;
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<passwd_type_record*>(record);
    tessel::Trace({L"\n Tessel_passwd_type: curent is: ", LoginTypeName(r->login_type, L"Totaly unknown!")});
    r->login_type = kPrimePasswordType;
    DebugOut(L"\n Tessel_passwd_type: Ok, new type is RDR_LOGIN_INFO_PRIME_PASSWD;");
    SetRecordSize<passwd_type_record>(record);
    return SUP_ERR_NO;
  });
}

TESSEL_HANDLER(Tessel_passwd_length) {
  (void)context;
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<passwd_length_record*>(record);
    tessel::Trace(
        {L"\n Tessel_passwd_length: for password type: ", LoginTypeName(r->login_type, L"totaly unknown!")});
    r->longest = kMaxPinUnits;
    r->shortest = kMinPinUnits;
    SetRecordSize<passwd_length_record>(record);
    return SUP_ERR_NO;
  });
}

TESSEL_HANDLER(Tessel_passwd_term) {
  (void)context;
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<passwd_term_record*>(record);
    DebugOut(L"\n Tessel_passwd_term: ");
    if (r->buffer == nullptr || r->length < kPasswordTermBytes) {
      r->length = kPasswordTermBytes;
      DebugOut(L"ok for length");
      return SUP_ERR_NO;
    }
    wmemcpy(r->buffer, kPasswordTerm, sizeof(kPasswordTerm) / sizeof(wchar_t));
    SetRecordSize<passwd_term_record>(record);
    return SUP_ERR_NO;
  });
}

}  // extern "C"
