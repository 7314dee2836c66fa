// Container files on the token: one data object per file, its content as the object's value.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "debuglog.h"
#include "msgbox.h"
#include "processlock.h"
#include "tokenstore_internal.h"
#include "xnstring.h"

namespace {

// A value's length goes to the token as a 32-bit CK_ULONG.
constexpr size_t kMaxValueBytes = 0xFFFFFFFFu;

// Each entry point's trace name plus two of its error texts. ReachFile hands noTokens to
// ListContextToken and traces accessFailed, so the six file operations share one reach path and
// keep their own wording.
struct FileOperation {
  const wchar_t* name;
  const wchar_t* noTokens;
  const wchar_t* accessFailed;
};

// The texts differ slightly from table to table, some with and some without a closing exclamation
// mark. Each table belongs to exactly one entry point below.
constexpr FileOperation kOpenFile = {L"TesselOpenFile", L"Ошибка, токены не найдены!", L"Ошибка получения доступа!"};
constexpr FileOperation kSetFileSize = {L"TesselSetFileSize", L"Ошибка, токены не найдены", L"Ошибка доступа!"};
constexpr FileOperation kGetFileSize = {L"TesselGetFileSize", L"Ошибка, токены не найдены",
                                        L"Ошибка получения доступа!"};
constexpr FileOperation kWriteToFile = {L"TesselWriteToFile", L"Ошибка, токены не найдены!",
                                        L"Ошибка получения доступа!"};
constexpr FileOperation kReadFromFile = {L"TesselReadFromFile", L"Ошибка, токены не найдены!",
                                         L"Ошибка получения доступа!"};
constexpr FileOperation kClearFile = {L"TesselClearFile", L"Ошибка, токены не найдены!",
                                      L"Ошибка получения доступа!"};

// Lists the tokens, sets the protection level (logging in when a PIN is cached) and reads the
// token's objects. Nonzero: the result to return, with the list already freed.
int32_t ReachFile(const FileOperation& op, TesselContext* context, const wchar_t* fileName, TesselTokenInfo** tokens) {
  // The names must reach the token and come back unchanged: a character stored as '?' would
  // make every create a new object that nothing finds again.
  if (!tessel::NameFitsCodePage(fileName) || !tessel::NameFitsCodePage(context->FolderName)) {
    // Refused before the token list exists, so there is nothing to free and ClearOperationList is
    // not called.
    tessel::TraceLine(op.name, L"error, a name holds a character that code page 1251 does not have");
    return TESSEL_FAILURE;
  }
  // The three texts cover a failed listing, no tokens at all, and the context's token not being
  // among them. A nonzero result is returned as it stands, without ClearOperationList here.
  const int32_t listed = tessel::ListContextToken(
      context, tokens, op.name, {L"Ошибка получения информации по токенам!", op.noTokens, L"Ошибка, токен не найден!"});
  if (listed != TESSEL_OK) return listed;
  // The protection level chosen here for the file later decides two things: CKA_PRIVATE in
  // CreateFileObject, and which free-memory count TesselSetFileSize checks growth against.
  const int32_t access = TesselContextSetDeffensy(context, fileName);
  if (access != TESSEL_OK) {
    tessel::TraceLine(op.name, op.accessFailed);
    tessel::ClearOperationList(tokens, context);
    return access;
  }
  // Callers read context->FoundDataObject after this call. A null pointer there means no object on
  // the token matched the file name.
  if (TesselGetObjectsInfo(context, fileName) != TESSEL_OK) {
    tessel::TraceLine(op.name, L"Ошибка получения информации по объектам токена!");
    tessel::ClearOperationList(tokens, context);
    return TESSEL_FAILURE;
  }
  return TESSEL_OK;
}

// As ReachFile for the context's open file, which must exist.
int32_t ReachOpenFile(const FileOperation& op, TesselContext* context, TesselTokenInfo** tokens) {
  // Uses the name kept in the context rather than a parameter, so it goes through the same code
  // page check as a name passed in.
  const int32_t reached = ReachFile(op, context, context->FileName, tokens);
  if (reached != TESSEL_OK) return reached;
  // ReachFile alone lets a missing object through so that TesselOpenFile can create it. Every data
  // operation needs the object, so here it is a failure.
  if (context->FoundDataObject == nullptr) {
    tessel::TraceLine(op.name, L"Ошибка, объект не найден!");
    tessel::ClearOperationList(tokens, context);
    return TESSEL_FAILURE;
  }
  return TESSEL_OK;
}

// The serial is copied into a local buffer of kSerialTextUnits first, so the trace gets a wide
// string it can print.
void TraceFileInput(const FileOperation& op, const TesselContext* context) {
  wchar_t serial[tessel::kSerialTextUnits];
  tessel::CopySerial(context, serial);
  tessel::Trace({L"\n ", op.name, L": Input: prmTokenSerialNumber: ", serial});
  tessel::Trace({L"\n ", op.name, L": Input: prmFolderName: ", context->FolderName});
  tessel::Trace({L"\n ", op.name, L": Input: prmFileName: ", context->FileName});
}

// Dereferences FoundDataObject, so call it only after ReachOpenFile has succeeded.
void TraceDataLength(const FileOperation& op, const TesselContext* context) {
  tessel::TraceLineNumber(op.name, L"Input: FoundDataObject->DataLength: ",
                          static_cast<int64_t>(context->FoundDataObject->DataLength));
}

// Gives the working copy a new content; the old one may be a private key and is wiped.
void ReplaceValue(TesselObjectInfo* object, unsigned char* value, size_t length) {
  // The old buffer is wiped over its recorded length before it is freed. Pointer and length are
  // then replaced together so they always describe the same buffer; (nullptr, 0) is the empty
  // file.
  tessel::WipeAndFree(object->Value, object->DataLength);
  object->Value = value;
  object->DataLength = length;
}

// A zero-filled buffer that starts with the first `keep` bytes of the working copy.
unsigned char* ResizedCopy(const TesselObjectInfo* object, size_t length, size_t keep) {
  // The pool hands out used chunks as they are: without the fill, bytes of an old key or PIN
  // could land in a public file.
  auto* value = static_cast<unsigned char*>(xnString_alloc(length));
  // On allocation failure nothing has changed, and the working copy is still the old one.
  if (value == nullptr) return nullptr;
  std::memset(value, 0, length);
  // keep must not exceed either the old or the new length. For example, old 10 bytes resized to 4
  // keeps 4 and drops bytes 4 to 9, while old 10 resized to 16 keeps 10 and leaves bytes 10 to 15
  // zero.
  if (object->Value != nullptr && keep > 0) std::memcpy(value, object->Value, keep);
  return value;
}

// Sends the whole working copy as CKA_VALUE in one call, so after success the token object holds
// exactly what FoundDataObject holds, with no partial update.
CK_RV WriteValue(const TesselContext* context) {
  const TesselObjectInfo* object = context->FoundDataObject;
  // An empty file still passes a valid pointer, to this local byte, with length 0 rather than a
  // null value pointer.
  CK_BYTE empty = 0;
  CK_ATTRIBUTE value = {CKA_VALUE, object->Value != nullptr ? object->Value : &empty,
                        static_cast<CK_ULONG>(object->DataLength)};
  return tessel::TokenFunctions()->C_SetAttributeValue(context->CurrentToken->SessionHandle,
                                                       object->ObjectHandle, &value, 1);
}

int32_t CreateFileObject(const TesselContext* context, const wchar_t* fileName) {
  // The application is the prefix plus the folder name, and TesselClearFolder finds a folder's
  // files by exactly this text. The label is "File_" plus the name, and DeleteObjects skips those
  // 5 characters when tracing.
  char* application = xnString_strcat_aw("NordCrypt_", context->FolderName);
  char* label = xnString_strcat_aw("File_", fileName);
  int32_t result = TESSEL_FAILURE;
  if (application != nullptr && label != nullptr) {
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL onToken = CK_TRUE;
    // Any level other than private creates a public object.
    CK_BBOOL isPrivate = context->Deffensy == TESSEL_LEVEL_PRIVATE ? CK_TRUE : CK_FALSE;
    // Application and label without a terminating zero, in the order every existing token holds.
    CK_ATTRIBUTE file[] = {
        {CKA_CLASS, &dataClass, sizeof(dataClass)},
        {CKA_TOKEN, &onToken, sizeof(onToken)},
        {CKA_PRIVATE, &isPrivate, sizeof(isPrivate)},
        {CKA_APPLICATION, application, static_cast<CK_ULONG>(std::strlen(application))},
        {CKA_LABEL, label, static_cast<CK_ULONG>(std::strlen(label))},
    };
    // The handle is not kept. The next operation finds the object again through
    // TesselGetObjectsInfo.
    CK_OBJECT_HANDLE handle = 0;
    // 5 is the number of entries in file. The template has no CKA_VALUE, so a new file starts
    // empty with length 0.
    if (tessel::TokenFunctions()->C_CreateObject(context->CurrentToken->SessionHandle, file, 5, &handle) == CKR_OK) {
      result = TESSEL_OK;
    }
  }
  // Both strings are freed on every path, including when only one allocation succeeded.
  xnString_free(application);
  xnString_free(label);
  return result;
}

}  // namespace

// A nonzero createMode creates the object when it is absent. An existing object counts as success
// either way, only traced as a warning under createMode. An absent object without createMode gives
// TESSEL_FILE_NOT_FOUND.
int32_t TesselOpenFile(TesselContext* context, const wchar_t* prmFileName, int32_t createMode) {
  // Every entry point holds the process lock for its whole run, and the guard releases it on each
  // return.
  tessel::ProcessLockGuard lock;
  if (context == nullptr) {
    tessel::TraceLine(kOpenFile.name, L"Bad first parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  tessel::TraceStart(kOpenFile.name, L"start to open file: ", context, context->FolderName, prmFileName);
  TesselTokenInfo* tokens = nullptr;
  // On failure the list has already been freed by ReachFile, so the code returns directly.
  const int32_t reached = ReachFile(kOpenFile, context, prmFileName, &tokens);
  if (reached != TESSEL_OK) return reached;

  int32_t result = TESSEL_OK;
  if (context->FoundDataObject != nullptr) {
    if (createMode) tessel::TraceLine(kOpenFile.name, L" warning ... we want to create but file is already exist");
  } else {
    tessel::TraceLine(kOpenFile.name, L" Объект не найден!");
    if (!createMode) {
      tessel::TraceLine(kOpenFile.name, L" Ошибка, файл отсутствует, а мы хотим его просто открыть!");
      result = TESSEL_FILE_NOT_FOUND;
    } else {
      result = CreateFileObject(context, prmFileName);
      tessel::TraceLine(kOpenFile.name, result == TESSEL_OK ? L" ok, file create successfully!"
                                                            : L" error, Can not create file");
    }
  }
  // From here on, each path that got past ReachFile frees the list exactly once before returning.
  tessel::ClearOperationList(&tokens, context);
  return result;
}

// Resizes the working copy of the context's open file and writes it back whole. Growth is
// zero-filled, and shrinking drops the tail.
int32_t TesselSetFileSize(TesselContext* context, size_t prmFileSize) {
  tessel::ProcessLockGuard lock;
  if (context == nullptr) {
    tessel::TraceLine(kSetFileSize.name, L"Bad first parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  tessel::TraceStart(kSetFileSize.name, L"start to set size for file: ", context, context->FolderName,
                     context->FileName);
  // Checked before the token is reached, so no list needs freeing. The cap keeps the new length
  // within CK_ULONG for WriteValue.
  if (prmFileSize > kMaxValueBytes) {
    tessel::TraceLineNumber(kSetFileSize.name, L"Bad file size parameter: ", static_cast<int64_t>(prmFileSize));
    return TESSEL_FAILURE;
  }
  TesselTokenInfo* tokens = nullptr;
  const int32_t reached = ReachOpenFile(kSetFileSize, context, &tokens);
  if (reached != TESSEL_OK) return reached;

  TesselObjectInfo* object = context->FoundDataObject;
  TraceFileInput(kSetFileSize, context);
  TraceDataLength(kSetFileSize, context);
  tessel::TraceLineNumber(kSetFileSize.name, L"Input: prmFileSize: ", static_cast<int64_t>(prmFileSize));
  // An unchanged size returns without writing to the token.
  if (prmFileSize == object->DataLength) {
    tessel::TraceLine(kSetFileSize.name, L"size is not nedeed for change!");
    tessel::ClearOperationList(&tokens, context);
    return TESSEL_OK;
  }
  // Only growth is checked against free memory; shrinking never is. For example, DataLength 100
  // and a new size of 150 need 50 bytes, and with 40 bytes free the call fails.
  if (prmFileSize > object->DataLength) {
    const TesselTokenInfo* token = context->CurrentToken;
    // Any level other than public counts against the private memory figure.
    const bool publicMemory = context->Deffensy == TESSEL_LEVEL_PUBLIC;
    const size_t growth = prmFileSize - object->DataLength;
    const size_t freeMemory = publicMemory ? token->FreePublicMemory : token->FreePrivateMemory;
    if (growth > freeMemory) {
      tessel::ClearOperationList(&tokens, context);
      // The box ends the operation: it waits for the user after the process lock is released.
      if (publicMemory) {
        tessel::ShowMessageBoxAfterUnlock(L"Не хватает места в открытой памяти токена!", L"Ошибка 10.2");
      } else {
        tessel::ShowMessageBoxAfterUnlock(L"Не хватает места в закрытой памяти токена!", L"Ошибка 10.3");
      }
      // A distinct code, so callers can tell a full token from other failures.
      return TESSEL_FILE_TOO_LONG;
    }
  }
  // A new size of zero drops the buffer entirely. WriteValue then sends a zero-length value.
  if (prmFileSize == 0) {
    ReplaceValue(object, nullptr, 0);
  } else {
    // keep is the smaller of the old and new lengths, which keeps ResizedCopy's precondition.
    unsigned char* value =
        ResizedCopy(object, prmFileSize, object->DataLength < prmFileSize ? object->DataLength : prmFileSize);
    if (value == nullptr) {
      tessel::TraceLine(kSetFileSize.name, L"error, no memory!");
      tessel::ClearOperationList(&tokens, context);
      return TESSEL_FAILURE;
    }
    ReplaceValue(object, value, prmFileSize);
  }
  // Everything above changed only the working copy in FoundDataObject. The token object is changed
  // by WriteValue alone.
  if (context->CurrentToken->SessionHandle == 0) {
    tessel::TraceLine(kSetFileSize.name, L"Token is out of session");
    tessel::ClearOperationList(&tokens, context);
    return TESSEL_FAILURE;
  }
  const CK_RV rv = WriteValue(context);
  int32_t result = TESSEL_OK;
  if (rv != CKR_OK) {
    // The raw PKCS#11 return value goes into the trace.
    tessel::TraceLineNumber(kSetFileSize.name, L"Couldn't change file size: ", static_cast<int64_t>(rv));
    result = TESSEL_FAILURE;
  } else {
    tessel::TraceLine(kSetFileSize.name, L"File size change Successfully!");
  }
  tessel::ClearOperationList(&tokens, context);
  return result;
}

// The size comes from the object info that ReachOpenFile just read from the token; nothing is
// written.
int32_t TesselGetFileSize(TesselContext* context, size_t* length) {
  tessel::ProcessLockGuard lock;
  if (context == nullptr) {
    tessel::TraceLine(kGetFileSize.name, L"ERROR 1.0. Bad first parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  tessel::TraceStart(kGetFileSize.name, L"start to get size of file: ", context, context->FolderName,
                     context->FileName);
  // Checked before the token is reached, so no list needs freeing on this path.
  if (length == nullptr) {
    tessel::TraceLine(kGetFileSize.name, L"Bad second parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  TesselTokenInfo* tokens = nullptr;
  const int32_t reached = ReachOpenFile(kGetFileSize, context, &tokens);
  if (reached != TESSEL_OK) return reached;
  *length = context->FoundDataObject->DataLength;
  tessel::TraceLine(kGetFileSize.name, L"File size Get Successfully!");
  tessel::TraceLineNumber(kGetFileSize.name, L"File size Get Successfully: ", static_cast<int64_t>(*length));
  tessel::ClearOperationList(&tokens, context);
  return TESSEL_OK;
}

int32_t TesselWriteToFile(TesselContext* context, const void* data, size_t prmPositionFrom, size_t prmSize) {
  tessel::ProcessLockGuard lock;
  if (context == nullptr) {
    tessel::TraceLine(kWriteToFile.name, L"Bad first parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  tessel::TraceStart(kWriteToFile.name, L"start to write to file: ", context, context->FolderName,
                     context->FileName);
  // The end of the write must fit the token's 32-bit length before anything is allocated.
  if (data == nullptr || prmSize == 0 || prmSize > kMaxValueBytes || prmPositionFrom > kMaxValueBytes - prmSize) {
    tessel::TraceLine(kWriteToFile.name, L"Bad file position parameters");
    return TESSEL_FAILURE;
  }
  TesselTokenInfo* tokens = nullptr;
  const int32_t reached = ReachOpenFile(kWriteToFile, context, &tokens);
  if (reached != TESSEL_OK) return reached;

  TesselObjectInfo* object = context->FoundDataObject;
  // The check above guarantees end ≤ 0xFFFFFFFF, so this cannot wrap. For example, position
  // 0xFFFFFFF0 with size 0x20 was already refused, because 0xFFFFFFF0 > 0xFFFFFFFF − 0x20.
  const size_t end = prmPositionFrom + prmSize;
  // The new length is the larger of end and the old length. For example, old 10 bytes plus a write
  // of 4 bytes at 20 gives 24, with bytes 10 to 19 zero.
  const size_t newLength = end > object->DataLength ? end : object->DataLength;
  TraceFileInput(kWriteToFile, context);
  tessel::TraceLineNumber(kWriteToFile.name, L"Input: prmPositionFrom: ", static_cast<int64_t>(prmPositionFrom));
  tessel::TraceLineNumber(kWriteToFile.name, L"Input: prmSize: ", static_cast<int64_t>(prmSize));
  TraceDataLength(kWriteToFile, context);
  tessel::TraceLineNumber(kWriteToFile.name, L"Input: NewFileSize: ", static_cast<int64_t>(newLength));

  // A write never shortens the file; a gap between the old end and the write reads as zeros.
  unsigned char* value = ResizedCopy(object, newLength, object->DataLength);
  if (value == nullptr) {
    tessel::TraceLine(kWriteToFile.name, L"error, no memory!");
    tessel::ClearOperationList(&tokens, context);
    return TESSEL_FAILURE;
  }
  // This stays inside value because newLength is at least end.
  std::memcpy(value + prmPositionFrom, data, prmSize);
  tessel::TraceLineNumber(kWriteToFile.name, L"Input: Writed: ", static_cast<int64_t>(prmSize));
  ReplaceValue(object, value, newLength);

  if (context->CurrentToken->SessionHandle == 0) {
    tessel::TraceLine(kWriteToFile.name, L"Token is out of session");
    tessel::ClearOperationList(&tokens, context);
    return TESSEL_FAILURE;
  }
  const CK_RV rv = WriteValue(context);
  // The result follows rv alone. The working copy has already been replaced whether the token
  // accepted it or not.
  tessel::TraceLine(kWriteToFile.name, rv == CKR_OK ? L"write to File Successfully!" : L"Couldn't write to file");
  tessel::ClearOperationList(&tokens, context);
  return rv == CKR_OK ? TESSEL_OK : TESSEL_FAILURE;
}

// Reads from the working copy that ReachOpenFile fetched. The token itself is not touched by any
// further call.
int32_t TesselReadFromFile(TesselContext* context, void* buffer, size_t prmPositionFrom, size_t prmSize,
                           size_t* prmReaded) {
  tessel::ProcessLockGuard lock;
  if (context == nullptr) {
    tessel::TraceLine(kReadFromFile.name, L"ERROR 1.0! Bad first parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  tessel::TraceStart(kReadFromFile.name, L"start read from file: ", context, context->FolderName, context->FileName);
  // prmReaded must be given because it is written on every path that reaches the object.
  if (buffer == nullptr || prmSize == 0 || prmReaded == nullptr) {
    tessel::TraceLine(kReadFromFile.name, L"Bad file position parameters");
    return TESSEL_FAILURE;
  }
  TesselTokenInfo* tokens = nullptr;
  const int32_t reached = ReachOpenFile(kReadFromFile, context, &tokens);
  if (reached != TESSEL_OK) return reached;

  const TesselObjectInfo* object = context->FoundDataObject;
  TraceFileInput(kReadFromFile, context);
  tessel::TraceLineNumber(kReadFromFile.name, L"Input: prmPositionFrom: ", static_cast<int64_t>(prmPositionFrom));
  tessel::TraceLineNumber(kReadFromFile.name, L"Input: prmSize: ", static_cast<int64_t>(prmSize));
  TraceDataLength(kReadFromFile, context);
  // A position at or past the end fails and reports 0 bytes read. For example, DataLength 10 and
  // position 10 fail, so an empty file fails every read.
  if (prmPositionFrom >= object->DataLength) {
    *prmReaded = 0;
    tessel::TraceLine(kReadFromFile.name, L"error, wrong position parameters!");
    tessel::ClearOperationList(&tokens, context);
    return TESSEL_FAILURE;
  }
  const size_t available = object->DataLength - prmPositionFrom;
  // A short read still succeeds. For example, length 10, position 6 and size 8 give count 4,
  // TESSEL_OK and *prmReaded 4.
  const size_t count = prmSize < available ? prmSize : available;
  std::memcpy(buffer, object->Value + prmPositionFrom, count);
  *prmReaded = count;
  tessel::TraceLineNumber(kReadFromFile.name, L"Input: prmReaded: ", static_cast<int64_t>(count));
  // A short read only adds trace lines; the caller sees it through *prmReaded.
  if (count < prmSize) {
    tessel::TraceLine(kReadFromFile.name, L"read error or warning!?");
    tessel::TraceLineNumber(kReadFromFile.name, L"prmPositionFrom: ", static_cast<int64_t>(prmPositionFrom));
    tessel::TraceLineNumber(kReadFromFile.name, L"prmSize: ", static_cast<int64_t>(prmSize));
    tessel::TraceLineNumber(kReadFromFile.name, L"prmReaded: ", static_cast<int64_t>(count));
  } else {
    tessel::TraceLine(kReadFromFile.name, L"read from File Successfully!");
  }
  tessel::ClearOperationList(&tokens, context);
  return TESSEL_OK;
}

// Deletes the file named by prmFileName, not the context's open file. A missing file is
// TESSEL_FAILURE, not TESSEL_FILE_NOT_FOUND.
int32_t TesselClearFile(TesselContext* context, const wchar_t* prmFileName) {
  tessel::ProcessLockGuard lock;
  if (context == nullptr) {
    tessel::TraceLine(kClearFile.name, L"Bad first parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  tessel::TraceStart(kClearFile.name, L"start to delete of file: ", context, context->FolderName, prmFileName);
  TesselTokenInfo* tokens = nullptr;
  int32_t reached = ReachFile(kClearFile, context, prmFileName, &tokens);
  if (reached != TESSEL_OK) return reached;
  if (context->FoundDataObject == nullptr) {
    tessel::TraceLine(kClearFile.name, L"Ошибка, объект не найден!");
    tessel::ClearOperationList(&tokens, context);
    return TESSEL_FAILURE;
  }
  if (context->CurrentToken->SessionHandle == 0) {
    tessel::TraceLine(kClearFile.name, L"Token is out of session");
    tessel::ClearOperationList(&tokens, context);
    return TESSEL_FAILURE;
  }
  // Destroys the token object by the handle found in this same call, so a handle from an earlier
  // listing is never reused.
  const CK_RV rv = tessel::TokenFunctions()->C_DestroyObject(context->CurrentToken->SessionHandle,
                                                             context->FoundDataObject->ObjectHandle);
  tessel::TraceLine(kClearFile.name, rv == CKR_OK ? L"file is deleted Successfully!" : L"Couldn't delete file");
  tessel::ClearOperationList(&tokens, context);
  return rv == CKR_OK ? TESSEL_OK : TESSEL_FAILURE;
}
