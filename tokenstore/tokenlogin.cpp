// Protection levels of container files, login with the cached PIN, PIN change.
#include <windows.h>

#include <cwchar>

#include "debuglog.h"
#include "msgbox.h"
#include "processlock.h"
#include "tokenstore_internal.h"
#include "xnstring.h"

namespace {

// These are byte limits on the PIN that TesselLogIn checks before the token is asked;
// TesselSetNewPin does not apply them.
constexpr size_t kMinPinBytes = 4;
constexpr size_t kMaxPinBytes = 16;

// A PIN in the 8-bit form the token takes, wiped when it goes out of scope.
class NarrowPin {
 public:
  // False when the field has no terminator within its size.
  bool Set(const wchar_t* field, size_t capacity) {
    // length == capacity means the field has no terminator. A length above kTesselPinUnits cannot
    // fit bytes_, which matters for NewPin, whose field has kTesselNewPinUnits. NarrowChar turns
    // each wide character into one byte.
    const size_t length = tessel::FieldLength(field, capacity);
    if (length == capacity || length >= sizeof(bytes_)) return false;
    for (size_t i = 0; i < length; ++i) bytes_[i] = tessel::NarrowChar(field[i]);
    bytes_[length] = 0;
    length_ = length;
    return true;
  }
  // The object lives on the caller's stack, so the narrowed PIN is wiped on every return path of
  // the callers.
  ~NarrowPin() { SecureZeroMemory(bytes_, sizeof(bytes_)); }
  CK_UTF8CHAR_PTR bytes() { return reinterpret_cast<CK_UTF8CHAR_PTR>(bytes_); }
  size_t length() const { return length_; }

 private:
  char bytes_[kTesselPinUnits + 1] = {};
  size_t length_ = 0;
};

// The token refused the PIN itself. Any other failure (token pulled, device error) says
// nothing about the PIN and must not block it.
bool IsPinRefusal(CK_RV rv) {
  return rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE || rv == CKR_PIN_LOCKED;
}

// An empty first unit means no PIN is cached. Any text counts here; its length is checked only at
// login.
bool PinCached(const TesselContext* context) { return context->pin[0] != 0; }

// True only when RejectedPin holds a terminated, nonempty text equal to the cached PIN. For
// example, both "1234" makes TesselLogIn refuse without calling C_Login.
bool PinIsRejected(const TesselContext* context) {
  const size_t rejected = tessel::FieldLength(context->RejectedPin, kTesselNewPinUnits);
  const size_t cached = tessel::FieldLength(context->pin, kTesselPinUnits);
  return rejected != 0 && rejected < kTesselNewPinUnits && rejected == cached &&
         wmemcmp(context->RejectedPin, context->pin, rejected) == 0;
}

// Only exact, case-sensitive matches on the four names give the private level. Any other name,
// including these names in another case, is public.
int32_t LevelForFileName(const wchar_t* fileName) {
  static const wchar_t* const kPrivateFiles[] = {L"primary.key", L"primary2.key", L"masks.key", L"masks2.key"};
  for (const wchar_t* name : kPrivateFiles) {
    if (wcscmp(fileName, name) == 0) return TESSEL_LEVEL_PRIVATE;
  }
  return TESSEL_LEVEL_PUBLIC;
}

}  // namespace

int32_t TesselContextSetDeffensy(TesselContext* context, const wchar_t* fileName) {
  tessel::ProcessLockGuard lock;
  if (context == nullptr) {
    DebugOut(L"\n TesselContextSetDeffensy: Ошибка параметра - контекст!");
    return TESSEL_FAILURE;
  }
  if (fileName == nullptr) {
    DebugOut(L"\n TesselContextSetDeffensy: Ошибка параметра - наименование файла!");
    return TESSEL_FAILURE;
  }
  // A forced level applies to this one call: it is turned into the plain level, so the next call
  // without a new forced value works the level out from the file name again.
  if (context->Deffensy == TESSEL_LEVEL_FORCED_PRIVATE) {
    context->Deffensy = TESSEL_LEVEL_PRIVATE;
  } else if (context->Deffensy == TESSEL_LEVEL_FORCED_PUBLIC) {
    context->Deffensy = TESSEL_LEVEL_PUBLIC;
  } else {
    context->Deffensy = TESSEL_LEVEL_UNSET;
    tessel::Trace({L"\n TesselContextSetDeffensy: Определяем уровень защиты для файла: ", fileName});
    // TokenVersion is set only when TesselGetTokensInfo finds the context's token, so 0 means the
    // token was never matched.
    if (context->TokenVersion == 0) {
      DebugOut(L"\n TesselContextSetDeffensy: Ошибка, неизвестная версия токена!");
      tessel::ShowMessageBoxAfterUnlock(L"Неизвестная версия токена!", L"Ошибка 11.7");
      return TESSEL_FAILURE;
    }
    context->Deffensy = LevelForFileName(fileName);
  }

  // Without a PIN only public files may proceed. With a PIN cached, login is tried even for public
  // files.
  if (!PinCached(context)) {
    if (context->Deffensy == TESSEL_LEVEL_PUBLIC) return TESSEL_OK;
    DebugOut(L"\n TesselContextSetDeffensy: Ошибка! Отсутствует пин-код для токена!");
    tessel::ShowMessageBoxAfterUnlock(L"Отсутствует пин-код для токена!", L"Ошибка 12.9");
    return TESSEL_NO_PIN;
  }

  const int32_t login = TesselLogIn(context);
  if (login == TESSEL_OK) return TESSEL_OK;
  DebugOut(L"\n TesselContextSetDeffensy: error, couldn't login token!");
  // The message is shown and the PIN recorded only on the first refusal. A retry with the same PIN
  // is refused by PinIsRejected with RejectedPin still set, so nothing is shown again.
  if (login == TESSEL_PIN_REFUSED && context->RejectedPin[0] == 0) {
    tessel::ShowMessageBoxAfterUnlock(L"Не верный пин-код!", L"Ошибка 12.11");
    // A PIN longer than the memory holds was refused before reaching the token; it is not
    // remembered, and is refused the same way next time.
    tessel::CopyToField(context->RejectedPin, kTesselNewPinUnits, context->pin);
  }
  return login;
}

int32_t TesselLogIn(TesselContext* context) {
  tessel::ProcessLockGuard lock;
  if (context == nullptr) {
    DebugOut(L"\n TesselLogIn: error, bad first parameter");
    return TESSEL_FAILURE;
  }
  // Cleared first, so every failure return below leaves the context marked as not logged in.
  context->LoggedIn = 0;
  if (context->CurrentToken == nullptr || context->CurrentToken->SessionHandle == 0) {
    DebugOut(L"\n TesselLogIn: error, bad parameter, no session handle");
    return TESSEL_FAILURE;
  }
  if (!PinCached(context)) {
    DebugOut(L"\n TesselLogIn: error, bad pin-code, parameter is empty");
    return TESSEL_FAILURE;
  }
  CK_FUNCTION_LIST_PTR functions = tessel::TokenFunctions();
  if (functions == nullptr) {
    DebugOut(L"\n TesselLogIn: error, PKCS#11 Library is not loaded");
    return TESSEL_FAILURE;
  }
  if (PinIsRejected(context)) {
    DebugOut(L"\n TesselLogIn: error exit, PRE-wrong password!");
    return TESSEL_PIN_REFUSED;
  }

  // This point is reached only with a PIN that differs from the recorded one, so the old record is
  // dropped before the new PIN is tried.
  SecureZeroMemory(context->RejectedPin, sizeof(context->RejectedPin));
  NarrowPin pin;
  // A PIN outside 4 to 16 bytes, such as "123", is refused locally as TESSEL_PIN_REFUSED and never
  // reaches the token.
  if (!pin.Set(context->pin, kTesselPinUnits) || pin.length() < kMinPinBytes || pin.length() > kMaxPinBytes) {
    DebugOut(L"\n TesselLogIn: error, wrong format password???");
    return TESSEL_PIN_REFUSED;
  }
  const CK_RV rv = functions->C_Login(context->CurrentToken->SessionHandle, CKU_USER, pin.bytes(),
                                      static_cast<CK_ULONG>(pin.length()));
  if (rv == CKR_OK) {
    context->LoggedIn = 1;
    DebugOut(L"\n TesselLogIn: ok, login to Token Successfully!");
    return TESSEL_OK;
  }
  // A session that is already logged in counts as success and sets LoggedIn the same way.
  if (rv == CKR_USER_ALREADY_LOGGED_IN) {
    context->LoggedIn = 1;
    DebugOut(L"\n TesselLogIn: ok, but we were already logined!");
    return TESSEL_OK;
  }
  if (IsPinRefusal(rv)) {
    DebugOut(L"\n TesselLogIn: error exit, wrong password???");
    return TESSEL_PIN_REFUSED;
  }
  // Any other library code goes only to the log, and the caller gets TESSEL_FAILURE.
  tessel::TraceNumber(L"\n TesselLogIn: error exit, login failed: ", static_cast<int64_t>(rv));
  return TESSEL_FAILURE;
}

int32_t TesselSetNewPin(TesselContext* context) {
  tessel::ProcessLockGuard lock;
  if (context == nullptr) {
    DebugOut(L"\n TesselSetNewPin: Bad first parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  DebugOut(L"\n TesselSetNewPin: start to set new pin-code...");
  TesselTokenInfo* tokens = nullptr;
  // Makes its own listing with sessions kept open, which also points context->CurrentToken at the
  // token to change.
  const int32_t listed = TesselGetTokensInfo(&tokens, 0, context);
  if (listed != TESSEL_OK) {
    DebugOut(L"\n TesselSetNewPin: Ошибка получения информации по токенам!");
    return listed;
  }
  if (tokens == nullptr) {
    DebugOut(L"\n TesselSetNewPin: Ошибка, токены не найдены");
    return TESSEL_FAILURE;
  }
  if (context->CurrentToken == nullptr) {
    DebugOut(L"\n TesselSetNewPin: Ошибка, токен не найден!");
    tessel::ClearOperationList(&tokens, context);
    return TESSEL_FAILURE;
  }

  NarrowPin oldPin;
  NarrowPin newPin;
  // Beyond fitting the buffers, no length limits are applied here; the token itself judges the new
  // PIN.
  if (!oldPin.Set(context->pin, kTesselPinUnits) || !newPin.Set(context->NewPin, kTesselNewPinUnits)) {
    DebugOut(L"\n TesselSetNewPin: error, pin-code does not fit");
    tessel::ClearOperationList(&tokens, context);
    return TESSEL_FAILURE;
  }
  const CK_RV rv = tessel::TokenFunctions()->C_SetPIN(context->CurrentToken->SessionHandle, oldPin.bytes(),
                                                      static_cast<CK_ULONG>(oldPin.length()), newPin.bytes(),
                                                      static_cast<CK_ULONG>(newPin.length()));
  if (rv != CKR_OK) {
    tessel::TraceNumber(L"\n TesselSetNewPin: Couldn't change pin-code: ", static_cast<int64_t>(rv));
    tessel::ClearOperationList(&tokens, context);
    return TESSEL_FAILURE;
  }
  // The list is freed on every path, which also resets CurrentToken and FoundDataObject. Once the
  // PIN has changed, the old refusal record no longer applies.
  tessel::ClearOperationList(&tokens, context);
  SecureZeroMemory(context->RejectedPin, sizeof(context->RejectedPin));
  return TESSEL_OK;
}
