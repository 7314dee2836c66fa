// Listing the tokens present, with one read-write session per token.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "debuglog.h"
#include "processlock.h"
#include "tokenstore_internal.h"
#include "xnstring.h"

namespace {

constexpr size_t kTokenTextBytes = 16;  // model and serial number fields of CK_TOKEN_INFO

// The model without its trailing blanks; the first byte is never cut, so 16 blanks give one.
wchar_t* ModelText(const CK_UTF8CHAR* field) {
  // CK_TOKEN_INFO text fields carry no terminator, so the 16 bytes are copied into a buffer one
  // byte longer and terminated here before conversion.
  char text[kTokenTextBytes + 1];
  std::memcpy(text, field, kTokenTextBytes);
  // The field is trimmed from the end only; "ABC" followed by 13 blanks stops at length 3 and
  // becomes "ABC".
  size_t length = kTokenTextBytes;
  while (length > 1 && text[length - 1] == ' ') --length;
  text[length] = 0;
  return xnString_atow(text);
}

// The serial number is matched whole, blanks included.
wchar_t* SerialText(const CK_CHAR* field) {
  char text[kTokenTextBytes + 1];
  std::memcpy(text, field, kTokenTextBytes);
  text[kTokenTextBytes] = 0;
  return xnString_atow(text);
}

// A token is wanted only when the context's field holds a terminated text of exactly the serial's
// length and content. A field filled to kTesselNameUnits without a terminator never matches. The
// serial keeps its blanks, so the field must carry them too.
bool ContextWantsToken(const TesselContext* context, const wchar_t* serial) {
  const size_t wanted = tessel::FieldLength(context->Tessel_Connect, kTesselNameUnits);
  return wanted < kTesselNameUnits && wanted == wcslen(serial) &&
         wmemcmp(context->Tessel_Connect, serial, wanted) == 0;
}

// Walks one token's object list and frees every owned string and the value of each node. Next is
// read before the node itself is freed.
void FreeObjects(TesselObjectInfo* object) {
  while (object != nullptr) {
    TesselObjectInfo* next = object->Next;
    xnString_free(object->Application);
    xnString_free(object->ClassName);
    xnString_free(object->Label);
    // Values of private files are key material; the pool hands the chunk to the next caller as it is.
    tessel::WipeAndFree(object->Value, object->DataLength);
    xnString_free(object->ObjectName);
    xnString_free(object->ObjectFolder);
    object->OwnerToken = nullptr;
    xnString_free(object);
    object = next;
  }
}

int32_t FailForMemory(TesselTokenInfo** head, CK_SLOT_ID* slots, TesselContext* context) {
  DebugOut(L"\n TesselGetTokensInfo: error, can't allocate enough memory!");
  // slots is null when the failure came before or with its allocation; xnString_free returns at
  // once on null.
  xnString_free(slots);
  // The caller gets no half list: on failure it has nothing to clear, and the context does
  // not point into what is freed here.
  tessel::ClearOperationList(head, context);
  return TESSEL_FAILURE;
}

}  // namespace

// Returns TESSEL_OK with *head still null when no slot has a token. The head must be empty on
// entry, so an earlier list is never overwritten without being freed.
int32_t TesselGetTokensInfo(TesselTokenInfo** head, int32_t closeAtOnce, TesselContext* context) {
  tessel::ProcessLockGuard lock;
  DebugOut(L"\n TesselGetTokensInfo: start...");
  if (head == nullptr || *head != nullptr) {
    DebugOut(L"error, bad first parameter, parameter is not empty");
    return TESSEL_FAILURE;
  }
  // These are cleared before anything can fail, so the context never keeps pointers into a list
  // from an earlier listing.
  if (context != nullptr) {
    context->CurrentToken = nullptr;
    context->FoundDataObject = nullptr;
  }
  if (TesselLoadTokenDll(nullptr) != TESSEL_LOAD_OK) {
    DebugOut(L" ... error, couldn't load token dll");
    return TESSEL_FAILURE;
  }
  CK_FUNCTION_LIST_PTR functions = tessel::TokenFunctions();

  DebugOut(L"\n TesselGetTokensInfo: connecting to tokens... ");
  CK_ULONG count = 0;
  // This first call passes no buffer and only asks how many slots have a token present.
  CK_RV rv = functions->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv != CKR_OK) {
    // The library's own code would read as a store result (2 "no PIN", 3 "PIN refused"), so
    // the caller gets a plain failure and the code goes to the log.
    tessel::TraceNumber(L"\n TesselGetTokensInfo: error, can't acquire the initialize information of token, rv = ",
                        static_cast<int64_t>(rv));
    return TESSEL_FAILURE;
  }
  if (count == 0) {
    DebugOut(L"\n TesselGetTokensInfo: warning, can't connect to token for initialization, make sure one USB Token "
             L"has been inserted.");
    return TESSEL_OK;
  }
  // Checks that the byte count of the allocation below cannot wrap before it is computed.
  if (count > SIZE_MAX / sizeof(CK_SLOT_ID)) return FailForMemory(head, nullptr, context);
  auto* slots = static_cast<CK_SLOT_ID*>(xnString_alloc(count * sizeof(CK_SLOT_ID)));
  if (slots == nullptr) return FailForMemory(head, nullptr, context);
  // The second call may report fewer slots than the first if a token is pulled in between; count
  // is updated to what was written.
  rv = functions->C_GetSlotList(CK_TRUE, slots, &count);
  if (rv != CKR_OK) {
    tessel::TraceNumber(L"\n TesselGetTokensInfo: error, can't acquire the information of token, rv = ",
                        static_cast<int64_t>(rv));
    xnString_free(slots);
    return TESSEL_FAILURE;
  }
  // Unlike the first count, zero here is a failure, because a token was seen a moment before.
  if (count == 0) {
    DebugOut(L"\n TesselGetTokensInfo: error, can't connect to token, make sure one USB Token has been inserted.");
    xnString_free(slots);
    return TESSEL_FAILURE;
  }

  TesselTokenInfo* tail = nullptr;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    // A slot whose info cannot be read is skipped, so the list may hold fewer nodes than count.
    if (functions->C_GetTokenInfo(slots[i], &info) != CKR_OK) {
      DebugOut(L"\n TesselGetTokensInfo:  Can't get token info");
      continue;
    }
    auto* node = static_cast<TesselTokenInfo*>(xnString_alloc(sizeof(TesselTokenInfo)));
    if (node == nullptr) return FailForMemory(head, slots, context);
    // The node is zeroed and linked before its strings are made, so a failure below frees a
    // consistent list that includes this node. A zero SessionHandle means no open session.
    std::memset(node, 0, sizeof(*node));
    if (tail == nullptr) {
      *head = node;
    } else {
      tail->Next = node;
    }
    tail = node;
    DebugOut(L"\n TesselGetTokensInfo: Token information:");

    node->Model = ModelText(info.model);
    node->SerialNumber = SerialText(info.serialNumber);
    if (node->Model == nullptr || node->SerialNumber == nullptr) return FailForMemory(head, slots, context);
    tessel::Trace({L"\n TesselGetTokensInfo: \t Model                 = ", node->Model});
    // The slot is recorded for every token listed, with or without a session: the tool
    // addresses tokens by slot.
    node->SlotId = static_cast<uint32_t>(slots[i]);
    node->HardwareVersion = {info.hardwareVersion.major, info.hardwareVersion.minor};
    node->FirmwareVersion = {info.firmwareVersion.major, info.firmwareVersion.minor};
    node->TokenFlags = static_cast<uint32_t>(info.flags);
    node->TotalPublicMemory = static_cast<uint32_t>(info.ulTotalPublicMemory);
    node->FreePublicMemory = static_cast<uint32_t>(info.ulFreePublicMemory);
    node->TotalPrivateMemory = static_cast<uint32_t>(info.ulTotalPrivateMemory);
    node->FreePrivateMemory = static_cast<uint32_t>(info.ulFreePrivateMemory);
    tessel::Trace({L"\n TesselGetTokensInfo: \t SerialNumber          = ", node->SerialNumber});

    // If several tokens match, the last one listed becomes CurrentToken. TokenVersion, which
    // TesselContextSetDeffensy reads later, stays as it was when no token matches.
    if (context != nullptr && ContextWantsToken(context, node->SerialNumber)) {
      context->CurrentToken = node;
      DebugOut(L"\n TesselGetTokensInfo: Определен заказанный токен для vbl считывателя!!!");
      context->TokenVersion = node->HardwareVersion.major;
    }

    static CK_ULONG application = 0;
    CK_SESSION_HANDLE session = 0;
    // A token that refuses a session is still listed, with SessionHandle 0, and TesselLogIn
    // refuses to work with it.
    if (functions->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, &application, nullptr, &session) ==
        CKR_OK) {
      DebugOut(L"\n TesselGetTokensInfo: Connect to token Successfully!");
      node->SessionHandle = static_cast<uint32_t>(session);
      // With closeAtOnce the session only proves that the token can be reached: it is closed at
      // once, and the node shows no session.
      if (closeAtOnce) {
        node->SessionHandle = 0;
        functions->C_CloseSession(session);
      }
    } else {
      DebugOut(L"\n TesselGetTokensInfo:  Can't Connect to token");
    }
  }
  xnString_free(slots);
  DebugOut(L"\n TesselGetTokensInfo: OK, exit");
  return TESSEL_OK;
}

// A null or empty head is not an error. The head is cleared before the nodes are freed, so the
// caller never holds a half-freed list.
int32_t TesselClearTokensInfo(TesselTokenInfo** head) {
  tessel::ProcessLockGuard lock;
  DebugOut(L"\n TesselClearTokensInfo: ");
  if (head == nullptr || *head == nullptr) {
    DebugOut(L"\n TesselClearTokensInfo: ok, but it was clear");
    return TESSEL_OK;
  }
  TesselTokenInfo* token = *head;
  *head = nullptr;
  // After an unload the sessions died with C_Finalize; the library may be gone altogether.
  CK_FUNCTION_LIST_PTR functions = tessel::TokenFunctions();
  while (token != nullptr) {
    TesselTokenInfo* next = token->Next;
    xnString_free(token->Model);
    xnString_free(token->SerialNumber);
    // A session is closed only while the function list is present; nodes from a closeAtOnce
    // listing already hold 0.
    if (token->SessionHandle != 0 && functions != nullptr) functions->C_CloseSession(token->SessionHandle);
    FreeObjects(token->Objects);
    xnString_free(token);
    DebugOut(L"\n TesselClearTokensInfo: some one token info cleared");
    token = next;
  }
  DebugOut(L"\n TesselClearTokensInfo: ok, cleared");
  return TESSEL_OK;
}

namespace tessel {

void ClearOperationList(TesselTokenInfo** head, TesselContext* context) {
  TesselClearTokensInfo(head);
  if (context != nullptr) {
    context->CurrentToken = nullptr;
    context->FoundDataObject = nullptr;
  }
}

// An empty listing, which TesselGetTokensInfo reports as TESSEL_OK, becomes TESSEL_FAILURE here.
// Each call starts a fresh listing with its sessions kept open.
int32_t ListContextToken(TesselContext* context, TesselTokenInfo** tokens, const wchar_t* operation,
                         const ListingTexts& texts) {
  *tokens = nullptr;
  const int32_t listed = TesselGetTokensInfo(tokens, 0, context);
  if (listed != TESSEL_OK) {
    TraceLine(operation, texts.failed);
    return listed;
  }
  if (*tokens == nullptr) {
    TraceLine(operation, texts.noTokens);
    return TESSEL_FAILURE;
  }
  // The token the context names is not present, so the list is freed and the context's pointers
  // are reset before returning.
  if (context->CurrentToken == nullptr) {
    TraceLine(operation, texts.notFound);
    ClearOperationList(tokens, context);
    return TESSEL_FAILURE;
  }
  return TESSEL_OK;
}

}  // namespace tessel
