// The reader context and the listing of a token's data objects.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "debuglog.h"
#include "processlock.h"
#include "tokenstore_internal.h"
#include "xnstring.h"

namespace {

// Prefix lengths of the on-token layout; the typing compares lengths only, not the prefixes.
constexpr size_t kFolderLabelPrefix = 7;   // "Folder_"
constexpr size_t kFileApplicationPrefix = 10;  // "NordCrypt_"
constexpr size_t kFileLabelPrefix = 5;     // "File_"

// Maps a PKCS#11 class value to its name by table index. Values 0 to 6 are the standard classes;
// any other value gives an empty name, which leaves the node untyped by TypeObject and never
// wanted by IsWantedFile.
const wchar_t* ClassNameOf(CK_OBJECT_CLASS objectClass) {
  static const wchar_t* const kNames[] = {L"CKO_DATA",       L"CKO_CERTIFICATE", L"CKO_PUBLIC_KEY",
                                          L"CKO_PRIVATE_KEY", L"CKO_SECRET_KEY",  L"CKO_HW_FEATURE",
                                          L"CKO_DOMAIN_PARAMETERS"};
  return objectClass < sizeof(kNames) / sizeof(kNames[0]) ? kNames[objectClass] : L"";
}

// This order matches the types array in the constructor and indexes both attributes and sizes.
enum AttributeIndex { kClass, kLabel, kApplication, kValue, kPrivate, kAttributeCount };

// The struct owns one buffer per attribute. Its destructor wipes and frees each buffer with its
// allocated size, so every return from ReadAttributes, including the skipped ones, releases them.
struct ObjectAttributes {
  CK_ATTRIBUTE attributes[kAttributeCount];
  // Sizes are kept apart from ulValueLen because the second C_GetAttributeValue call overwrites
  // ulValueLen.
  size_t sizes[kAttributeCount];  // bytes allocated per buffer

  ObjectAttributes() {
    const CK_ATTRIBUTE_TYPE types[kAttributeCount] = {CKA_CLASS, CKA_LABEL, CKA_APPLICATION, CKA_VALUE, CKA_PRIVATE};
    for (int i = 0; i < kAttributeCount; ++i) {
      attributes[i].type = types[i];
      attributes[i].pValue = nullptr;
      attributes[i].ulValueLen = 0;
      sizes[i] = 0;
    }
  }
  ~ObjectAttributes() {
    for (int i = 0; i < kAttributeCount; ++i) tessel::WipeAndFree(attributes[i].pValue, sizes[i]);
  }
};

enum class ReadResult { kRead, kSkipped, kNoMemory };

// Reads the five attributes of one object into zeroed pool buffers; label and application get
// one byte more, so that they end in a zero byte.
ReadResult ReadAttributes(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle,
                          ObjectAttributes& read) {
  // With all pValue fields null, this first call only reports each attribute's length. This is the
  // PKCS#11 two-call pattern.
  if (functions->C_GetAttributeValue(session, handle, read.attributes, kAttributeCount) != CKR_OK) {
    return ReadResult::kSkipped;
  }
  for (int i = 0; i < kAttributeCount; ++i) {
    const CK_ULONG length = read.attributes[i].ulValueLen;
    // If any attribute is unavailable, the whole object is skipped.
    if (length == CK_UNAVAILABLE_INFORMATION) return ReadResult::kSkipped;
    const size_t extra = (i == kLabel || i == kApplication) ? 1 : 0;
    // The one extra byte must not overflow size_t.
    if (length > SIZE_MAX - extra) return ReadResult::kSkipped;
    const size_t size = static_cast<size_t>(length) + extra;
    // A zero-length value or private attribute gets no buffer, so its pValue stays null. Label and
    // application always get at least the one terminating byte.
    if (size == 0) continue;
    void* buffer = xnString_alloc(size);
    if (buffer == nullptr) return ReadResult::kNoMemory;
    std::memset(buffer, 0, size);
    read.attributes[i].pValue = buffer;
    read.sizes[i] = size;
  }
  // The second call fills the buffers that were just allocated.
  if (functions->C_GetAttributeValue(session, handle, read.attributes, kAttributeCount) != CKR_OK) {
    return ReadResult::kSkipped;
  }
  for (int i = 0; i < kAttributeCount; ++i) {
    const size_t extra = (i == kLabel || i == kApplication) ? 1 : 0;
    // The reported length is checked against the room left after the terminator. For example, a
    // label first reported as 5 bytes gets a 6-byte buffer; if the second call reports 6, the room
    // is 5 and the object is skipped, which keeps the final zero byte.
    const size_t room = read.sizes[i] >= extra ? read.sizes[i] - extra : 0;
    if (static_cast<size_t>(read.attributes[i].ulValueLen) > room) return ReadResult::kSkipped;
  }
  // A class that is not a CK_OBJECT_CLASS or an empty private flag cannot be typed safely.
  if (read.attributes[kClass].ulValueLen != sizeof(CK_OBJECT_CLASS) || read.attributes[kPrivate].ulValueLen == 0) {
    DebugOut(L"\n TesselGetObjectsInfo: warning, object skipped, bad class or private attribute");
    return ReadResult::kSkipped;
  }
  return ReadResult::kRead;
}

// Types a node and copies its names; false when the pool refused a name.
bool TypeObject(TesselObjectInfo* node) {
  // Only data objects are typed. Any other class keeps its zeroed type and names.
  if (!tessel::SameText(node->ClassName, L"CKO_DATA")) return true;
  const size_t labelLength = wcslen(node->Label);
  const size_t applicationLength = wcslen(node->Application);
  // For a folder, both the name and the folder come from the label after the 7-character prefix. A
  // label that is too short logs an error but still returns true, leaving both names null.
  if (tessel::SameText(node->Application, L"NordCrypt")) {
    node->ObjectType = OBJECT_TYPE_FOLDER;
    if (labelLength >= kFolderLabelPrefix) {
      node->ObjectName = xnString_wcsdup(node->Label + kFolderLabelPrefix);
      node->ObjectFolder = xnString_wcsdup(node->Label + kFolderLabelPrefix);
      return node->ObjectName != nullptr && node->ObjectFolder != nullptr;
    }
    DebugOut(L"\n TesselGetObjectsInfo: ошибка 0.2!");
  } else if (applicationLength >= kFileApplicationPrefix) {
    node->ObjectType = OBJECT_TYPE_FILE;
    node->ObjectFolder = xnString_wcsdup(node->Application + kFileApplicationPrefix);
    if (node->ObjectFolder == nullptr) return false;
    if (labelLength > kFileLabelPrefix) {
      node->ObjectName = xnString_wcsdup(node->Label + kFileLabelPrefix);
      return node->ObjectName != nullptr;
    }
    DebugOut(L"\n TesselGetObjectsInfo: ошибка 0.3!");
  } else {
    tessel::Trace({L"\n TesselGetObjectsInfo: ошибка 0.4: ", node->Application});
  }
  return true;
}

// The unset and forced levels accept any privacy value. The private level wants flag 1, and the
// public level wants anything else.
bool PrivacyFits(int32_t level, int32_t isPrivate) {
  if (level == TESSEL_LEVEL_PRIVATE) return isPrivate == 1;
  if (level == TESSEL_LEVEL_PUBLIC) return isPrivate != 1;
  return true;
}

// A match needs the data class, the exact application and label names built by the caller, and a
// privacy flag that fits the current level.
bool IsWantedFile(const TesselContext* context, const TesselObjectInfo* node, const wchar_t* application,
                  const wchar_t* label) {
  return tessel::SameText(node->ClassName, L"CKO_DATA") && tessel::SameText(node->Application, application) &&
         tessel::SameText(node->Label, label) && PrivacyFits(context->Deffensy, node->Private);
}

// Fills a node from the attributes read; false when the pool refused a string.
bool FillNode(TesselObjectInfo* node, const ObjectAttributes& read) {
  CK_OBJECT_CLASS objectClass;
  // The value is copied rather than cast, because the buffer comes from the pool with no alignment
  // stated. Its length was checked to equal sizeof(CK_OBJECT_CLASS).
  std::memcpy(&objectClass, read.attributes[kClass].pValue, sizeof(objectClass));
  node->ClassName = xnString_wcsdup(ClassNameOf(objectClass));
  // The extra byte added by ReadAttributes makes the label and application strings zero-terminated
  // for this conversion.
  node->Label = xnString_atow(static_cast<const char*>(read.attributes[kLabel].pValue));
  node->Application = xnString_atow(static_cast<const char*>(read.attributes[kApplication].pValue));
  node->DataLength = read.attributes[kValue].ulValueLen;
  if (node->DataLength != 0) {
    node->Value = static_cast<unsigned char*>(xnString_alloc(node->DataLength));
    if (node->Value == nullptr) return false;
    std::memcpy(node->Value, read.attributes[kValue].pValue, node->DataLength);
  }
  // Only the lowest bit of the CKA_PRIVATE byte is kept, so any odd byte counts as private. A zero
  // length was already rejected, so the byte exists.
  node->Private = static_cast<const unsigned char*>(read.attributes[kPrivate].pValue)[0] & 1;
  // The node is already linked when this returns false, so a partial node stays in the token's
  // list.
  return node->ClassName != nullptr && node->Label != nullptr && node->Application != nullptr;
}

}  // namespace

TesselContext* TesselContextCreate() {
  tessel::ProcessLockGuard lock;
  // The context comes from the same pool that TesselContextFree checks with xnString_isfree.
  auto* context = static_cast<TesselContext*>(xnString_alloc(sizeof(TesselContext)));
  if (context == nullptr) {
    DebugOut(L"\n TesselContextCreate: SUP_ERR_MEMORY");
    return nullptr;
  }
  // Everything starts empty, the borrowed token and object pointers included.
  std::memset(context, 0, sizeof(*context));
  return context;
}

void TesselContextFree(TesselContext* context) {
  tessel::ProcessLockGuard lock;
  // A context that the pool reports as already freed is left alone.
  if (context == nullptr || xnString_isfree(context)) return;
  xnString_free(context->FolderName);
  xnString_free(context->FileName);
  context->FolderName = nullptr;
  context->FileName = nullptr;
  // All three PIN buffers are zeroed before the block goes back to the pool.
  SecureZeroMemory(context->pin, sizeof(context->pin));
  SecureZeroMemory(context->NewPin, sizeof(context->NewPin));
  SecureZeroMemory(context->RejectedPin, sizeof(context->RejectedPin));
  context->Tessel_NickName[0] = 0;
  context->Tessel_Connect[0] = 0;
  context->TokenVersion = 0;
  context->Deffensy = 0;
  // These pointers refer to token and object data the context does not own, so they are only
  // cleared here, not freed.
  context->CurrentToken = nullptr;
  context->FoundDataObject = nullptr;
  xnString_free(context);
}

int32_t TesselGetObjectsInfo(TesselContext* context, const wchar_t* fileName) {
  tessel::ProcessLockGuard lock;
  DebugOut(L"\n TesselGetObjectsInfo: start");
  if (context == nullptr) {
    DebugOut(L"error, bad first parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  TesselTokenInfo* token = context->CurrentToken;
  CK_FUNCTION_LIST_PTR functions = tessel::TokenFunctions();
  // Listing needs a current token with an open session and a loaded function list.
  if (token == nullptr || token->SessionHandle == 0 || functions == nullptr) {
    DebugOut(L"Ошибка, отсутствует информация по токену или не открыта сессия токена!");
    return TESSEL_FAILURE;
  }
  // A second listing onto the same token is refused. After a failed listing the partial list stays
  // attached, so later calls fail here too.
  if (token->Objects != nullptr) {
    DebugOut(L"Ошибка, информация по объектам токена уже присутствует!");
    return TESSEL_FAILURE;
  }
  const CK_SESSION_HANDLE session = token->SessionHandle;

  CK_SESSION_INFO sessionInfo;
  std::memset(&sessionInfo, 0, sizeof(sessionInfo));
  const bool haveSessionInfo = functions->C_GetSessionInfo(session, &sessionInfo) == CKR_OK;
  tessel::TraceNumber(L"\n TesselGetObjectsInfo: SessionInfo.state = ", static_cast<int64_t>(sessionInfo.state));
  tessel::TraceNumber(L"\n TesselGetObjectsInfo: SessionInfo.flags = ", static_cast<int64_t>(sessionInfo.flags));
  // Only a read-write user session counts as logged in. A read-only session, or a failed
  // session-info call, sets LoggedIn to 0.
  context->LoggedIn = haveSessionInfo && sessionInfo.state == CKS_RW_USER_FUNCTIONS ? 1 : 0;

  // The match is cleared first, so a failed or empty listing never leaves a stale object pointer.
  context->FoundDataObject = nullptr;
  wchar_t* wantedApplication = xnString_wcscat(L"NordCrypt_", context->FolderName);
  wchar_t* wantedLabel = xnString_wcscat(L"File_", fileName);
  int32_t result = TESSEL_OK;
  // If a wanted name cannot be built, the loop below never runs and the failure path returns.
  if (wantedApplication == nullptr || wantedLabel == nullptr) result = TESSEL_FAILURE;

  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL onToken = CK_TRUE;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &dataClass, sizeof(dataClass)}, {CKA_TOKEN, &onToken, sizeof(onToken)}};
  // A failed start shows as a failing first C_FindObjects. The search is left open: it ends
  // with the session.
  if (result == TESSEL_OK) functions->C_FindObjectsInit(session, search, 2);

  TesselObjectInfo* tail = nullptr;
  bool searchFailed = false;
  // The loop asks C_FindObjects for one object per call.
  while (result == TESSEL_OK) {
    CK_OBJECT_HANDLE handle = 0;
    CK_ULONG found = 0;
    // Only an empty answer ends the search: a failing call leaves the list cut short, and a
    // caller would take the objects it did not see for absent.
    const CK_RV searched = functions->C_FindObjects(session, &handle, 1, &found);
    if (searched != CKR_OK) {
      tessel::TraceNumber(L"\n TesselGetObjectsInfo: error, C_FindObjects failed: ", static_cast<int64_t>(searched));
      searchFailed = true;
      result = TESSEL_FAILURE;
      break;
    }
    // Zero objects found means the search is finished.
    if (found != 1) break;
    ObjectAttributes read;
    const ReadResult readResult = ReadAttributes(functions, session, handle, read);
    // An unreadable object is left out, and the listing goes on.
    if (readResult == ReadResult::kSkipped) continue;
    if (readResult == ReadResult::kNoMemory) {
      result = TESSEL_FAILURE;
      break;
    }
    auto* node = static_cast<TesselObjectInfo*>(xnString_alloc(sizeof(TesselObjectInfo)));
    if (node == nullptr) {
      result = TESSEL_FAILURE;
      break;
    }
    std::memset(node, 0, sizeof(*node));
    node->ObjectHandle = static_cast<uint32_t>(handle);
    node->OwnerToken = token;
    // The node is linked before it is filled, so a failed fill still leaves it in token->Objects.
    if (tail == nullptr) {
      token->Objects = node;
    } else {
      tail->Next = node;
    }
    tail = node;
    if (!FillNode(node, read)) {
      result = TESSEL_FAILURE;
      break;
    }
    // A name the pool could not copy would hide the object from every lookup: the listing fails
    // as for any other allocation.
    if (!TypeObject(node)) {
      result = TESSEL_FAILURE;
      break;
    }
    // The first matching object wins. Later duplicates are listed but never chosen.
    if (context->FoundDataObject == nullptr && IsWantedFile(context, node, wantedApplication, wantedLabel)) {
      context->FoundDataObject = node;
    }
  }
  xnString_free(wantedApplication);
  xnString_free(wantedLabel);
  if (result != TESSEL_OK) {
    // Every failure other than the search is logged as a memory error, including failures caused
    // by a missing wanted name or a node that could not be filled.
    if (!searchFailed) DebugOut(L"\n TesselGetObjectsInfo: error, can't allocate enough memory!");
    context->FoundDataObject = nullptr;
    return result;
  }
  DebugOut(L"\n TesselGetObjectsInfo: OK, exit");
  return TESSEL_OK;
}
