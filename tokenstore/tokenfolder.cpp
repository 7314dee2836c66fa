// Key containers on the token: one public data object per container (the folder object).
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "debuglog.h"
#include "processlock.h"
#include "tokenstore_internal.h"
#include "xnstring.h"

namespace {

// These are the trace prefixes of the three folder entry points.
constexpr const wchar_t* kIsFolderExist = L"TesselIsFolderExist";
constexpr const wchar_t* kOpenFolder = L"TesselOpenFolder";
constexpr const wchar_t* kClearFolder = L"TesselClearFolder";
// The container deletion spells its own name two ways in its trace lines.
constexpr const wchar_t* kClearFolderAlt = L"TesselCLearFolder";

// Application of a folder object, with the terminating zero that is part of the stored value.
constexpr char kFolderApplication[] = "NordCrypt";
// Counts the terminating zero. File objects, by contrast, store their application text without it.
constexpr CK_ULONG kFolderApplicationBytes = sizeof(kFolderApplication);  // 10

// Null and empty names are both refused as a missing parameter.
bool EmptyName(const wchar_t* name) { return name == nullptr || name[0] == 0; }

// A container name must reach the token and come back unchanged; refused before any listing.
bool RefuseUnfitName(const wchar_t* operation, const wchar_t* name) {
  // Each caller runs this before listing tokens, so a refusal has no list to free.
  if (tessel::NameFitsCodePage(name)) return false;
  tessel::TraceLine(operation, L"error, the name holds a character that code page 1251 does not have");
  return true;
}

// Compares the text forms that TesselGetObjectsInfo filled in. All three must match: the data
// class, the bare application prefix, and the full "Folder_" label.
bool IsFolderObject(const TesselObjectInfo* object, const wchar_t* label) {
  return tessel::SameText(object->ClassName, L"CKO_DATA") && tessel::SameText(object->Application, L"NordCrypt") &&
         tessel::SameText(object->Label, label);
}

// A folder object is always public, whatever the context's protection level, so
// TesselIsFolderExist can find it without a login.
int32_t CreateFolderObject(CK_SESSION_HANDLE session, const wchar_t* name) {
  char* label = xnString_strcat_aw("Folder_", name);
  if (label == nullptr) return TESSEL_FAILURE;
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL onToken = CK_TRUE;
  CK_BBOOL isPrivate = CK_FALSE;
  // Copied into a local array because the attribute's value pointer is not const.
  char application[sizeof(kFolderApplication)];
  std::memcpy(application, kFolderApplication, sizeof(application));
  // The attribute order and the application's 10 bytes are what every existing token holds.
  CK_ATTRIBUTE folder[] = {
      {CKA_CLASS, &dataClass, sizeof(dataClass)},
      {CKA_TOKEN, &onToken, sizeof(onToken)},
      {CKA_PRIVATE, &isPrivate, sizeof(isPrivate)},
      {CKA_APPLICATION, application, kFolderApplicationBytes},
      {CKA_LABEL, label, static_cast<CK_ULONG>(std::strlen(label))},
  };
  CK_OBJECT_HANDLE handle = 0;
  // 5 is the number of entries in folder. The handle is not kept, and later calls find the object
  // by its label.
  const CK_RV rv = tessel::TokenFunctions()->C_CreateObject(session, folder, 5, &handle);
  xnString_free(label);
  return rv == CKR_OK ? TESSEL_OK : TESSEL_FAILURE;
}

// Deletes the objects that `matches` picks, in the token's order. Returns false at the first
// failed deletion.
template <typename Match>
bool DeleteObjects(TesselContext* context, const wchar_t* name, size_t* deleted, Match matches,
                   const wchar_t* failureText) {
  // Walks the current token's object list as TesselGetObjectsInfo last filled it.
  TesselTokenInfo* token = context->CurrentToken;
  for (TesselObjectInfo* object = token->Objects; object != nullptr; object = object->Next) {
    if (!matches(object)) continue;
    const bool fileObject = object->ObjectType == OBJECT_TYPE_FILE;
    // Skips the 5 characters of "File_" so the trace shows the bare file name. Labels of 5
    // characters or fewer are traced without a name.
    const bool withFileName = fileObject && object->Label != nullptr && wcslen(object->Label) > 5;
    tessel::TraceStart(kClearFolder, L"try to delete object ", context, name,
                       withFileName ? object->Label + 5 : nullptr);
    // A failure stops at once. Objects destroyed before it stay destroyed and stay counted in
    // *deleted.
    if (tessel::TokenFunctions()->C_DestroyObject(token->SessionHandle, object->ObjectHandle) != CKR_OK) {
      tessel::TraceLine(kClearFolder, failureText);
      return false;
    }
    // The same counter runs across both passes of TesselClearFolder.
    ++*deleted;
  }
  return true;
}

}  // namespace

// On success *exists is 1 or 0, and an absent folder still returns TESSEL_OK. Objects are read
// without a login, which is enough because folder objects are public.
int32_t TesselIsFolderExist(TesselContext* context, const wchar_t* name, int32_t* exists) {
  tessel::ProcessLockGuard lock;
  if (context == nullptr) {
    tessel::TraceLine(kIsFolderExist, L"Bad first parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  tessel::TraceStart(kIsFolderExist, L"start to check folder: ", context, name);
  // The name and the out pointer are both checked before any listing.
  if (EmptyName(name) || exists == nullptr) {
    tessel::TraceLine(kIsFolderExist, L"Bad second parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  if (RefuseUnfitName(kIsFolderExist, name)) return TESSEL_FAILURE;
  TesselTokenInfo* tokens = nullptr;
  const int32_t listed = tessel::ListContextToken(
      context, &tokens, kIsFolderExist,
      {L"Ошибка получения информации по токенам!", L"Ошибка, токены не найдeны!", L"Ошибка, токен не найден!"});
  if (listed != TESSEL_OK) return listed;

  // nullptr asks for the token's objects without a particular file name.
  const int32_t objects = TesselGetObjectsInfo(context, nullptr);
  if (objects != TESSEL_OK) {
    tessel::TraceLine(kIsFolderExist, L"Ошибка получения информации по объектам токена!");
    tessel::ClearOperationList(&tokens, context);
    return objects;
  }
  // The label is built in wide form to compare against the object labels that were read.
  wchar_t* label = xnString_wcscat(L"Folder_", name);
  if (label == nullptr) {
    tessel::ClearOperationList(&tokens, context);
    return TESSEL_FAILURE;
  }
  bool found = false;
  // The loop stops at the first matching object.
  for (const TesselObjectInfo* object = context->CurrentToken->Objects; object != nullptr && !found;
       object = object->Next) {
    found = IsFolderObject(object, label);
  }
  xnString_free(label);
  *exists = found ? 1 : 0;
  tessel::TraceLine(kIsFolderExist, found ? L" ok, folder is exist!" : L"ok, folder is not exist!");
  tessel::ClearOperationList(&tokens, context);
  return TESSEL_OK;
}

// An existing folder is success, even when create is set. An absent folder without create fails.
// Creation needs an open session but no login.
int32_t TesselOpenFolder(TesselContext* context, const wchar_t* prmFolderName, int32_t create) {
  tessel::ProcessLockGuard lock;
  tessel::TraceLine(kOpenFolder, L"check prmTokenSerialNumber");
  if (context == nullptr) {
    DebugOut(L", error, bad first parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  tessel::TraceStart(kOpenFolder, L"start to open folder: ", context, prmFolderName);
  tessel::TraceLine(kOpenFolder, L"check prmFolderName");
  if (EmptyName(prmFolderName)) {
    DebugOut(L", error, bad second parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  if (RefuseUnfitName(kOpenFolder, prmFolderName)) return TESSEL_FAILURE;
  int32_t exists = 0;
  // Calls another entry point that takes the same process lock while it is held here. That call
  // lists and frees its own token list, so creation lists the tokens again below.
  const int32_t checked = TesselIsFolderExist(context, prmFolderName, &exists);
  if (checked != TESSEL_OK) {
    tessel::TraceLine(kOpenFolder, L"ошибка проверки существования папки!");
    return checked;
  }
  if (exists) {
    if (create) tessel::TraceLine(kOpenFolder, L" we want to create but folder is already exist");
    tessel::TraceLine(kOpenFolder, L" ok, exit");
    return TESSEL_OK;
  }
  if (!create) {
    tessel::TraceLine(kOpenFolder, L"error, folder is not exist");
    return TESSEL_FAILURE;
  }

  tessel::TraceLine(kOpenFolder, L"get fresh info about all tokens");
  TesselTokenInfo* tokens = nullptr;
  const int32_t listed = tessel::ListContextToken(
      context, &tokens, kOpenFolder,
      {L"Ошибка получения информации по токенам!", L"Ошибка, токены не найдены!", L"Ошибка, токен не найден!"});
  if (listed != TESSEL_OK) return listed;
  tessel::TraceLine(kOpenFolder, L"check on token session is open");
  // Checked only on the creation path; the existence check above does not test the session.
  if (context->CurrentToken->SessionHandle == 0) {
    tessel::TraceLine(kOpenFolder, L" error, token is out of session");
    tessel::ClearOperationList(&tokens, context);
    return TESSEL_FAILURE;
  }
  // Names go to the token in code page 1251; the process's C locale is never changed for it.
  tessel::TraceLine(kOpenFolder, L"try to create new folder");
  const int32_t created = CreateFolderObject(context->CurrentToken->SessionHandle, prmFolderName);
  tessel::TraceLine(kOpenFolder, created == TESSEL_OK ? L" ok, folder create Successfully!"
                                                      : L" error, can not create folder");
  tessel::ClearOperationList(&tokens, context);
  return created;
}

// Logs in with the cached PIN before reading objects, so private file objects are listed too.
// Without a PIN the result is TESSEL_NO_PIN.
int32_t TesselClearFolder(TesselContext* context, const wchar_t* name) {
  tessel::ProcessLockGuard lock;
  if (context == nullptr) {
    tessel::TraceLine(kClearFolderAlt, L"error, bad first parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  tessel::TraceStart(kClearFolder, L"start delete folder: ", context, name);
  if (EmptyName(name)) {
    tessel::TraceLine(kClearFolderAlt, L"error, bad second parameter, parameter is empty");
    return TESSEL_FAILURE;
  }
  if (RefuseUnfitName(kClearFolder, name)) return TESSEL_FAILURE;
  TesselTokenInfo* tokens = nullptr;
  const int32_t listed = tessel::ListContextToken(
      context, &tokens, kClearFolderAlt,
      {L"Ошибка получения информации по токенам!", L"Ошибка, токены не найдены!", L"Ошибка, токен не обнаружен!"});
  if (listed != TESSEL_OK) return listed;

  int32_t result = TESSEL_OK;
  wchar_t* folderLabel = nullptr;
  wchar_t* fileApplication = nullptr;
  size_t deleted = 0;
  // Each branch stops at the first failing step and leaves its code in result. The strings freed
  // below stay null unless the last branch runs.
  if (context->CurrentToken->SessionHandle == 0) {
    tessel::TraceLine(kClearFolder, L"Token is out of session");
    result = TESSEL_FAILURE;
  } else if (context->pin[0] == 0) {
    tessel::TraceLine(kClearFolder, L"Ошибка, не указан пин-код!");
    result = TESSEL_NO_PIN;
  } else if ((result = TesselLogIn(context)) != TESSEL_OK) {
    tessel::TraceLine(kClearFolder, L"error, couldn't login token!");
  } else if ((result = TesselGetObjectsInfo(context, nullptr)) != TESSEL_OK) {
    tessel::TraceLine(kClearFolder, L"Ошибка получения информации по объектам токена!");
  } else {
    folderLabel = xnString_wcscat(L"Folder_", name);
    fileApplication = xnString_wcscat(L"NordCrypt_", name);
    if (folderLabel == nullptr || fileApplication == nullptr) {
      result = TESSEL_FAILURE;
    } else {
      // Files first, the folder object last: a deletion that stops half way leaves a container
      // that is still listed and can be deleted again, never key files without their folder
      // that a new container of the same name would take over.
      const bool filesDeleted = DeleteObjects(
          context, name, &deleted,
          [&](const TesselObjectInfo* object) {
            // Selects data objects whose application is the prefix and underscore plus this
            // folder's name. That is the value CreateFileObject stores, so this folder's files
            // match and the folder object does not.
            return tessel::SameText(object->ClassName, L"CKO_DATA") && object->Application != nullptr &&
                   object->Application[0] != 0 && !tessel::SameText(object->Application, L"NordCrypt") &&
                   tessel::SameText(object->Application, fileApplication);
          },
          L"Couldn't delete File");
      // The folder pass runs only when every file was deleted, which keeps the order described
      // above.
      const bool allDeleted =
          filesDeleted && DeleteObjects(
                              context, name, &deleted,
                              [&](const TesselObjectInfo* object) { return IsFolderObject(object, folderLabel); },
                              L"Couldn't delete Folder");
      if (!allDeleted) {
        result = TESSEL_FAILURE;
      } else if (deleted == 0) {
        tessel::TraceLine(kClearFolderAlt, L" error, no objects was deleted");
        result = TESSEL_FAILURE;
      } else {
        tessel::TraceLine(kClearFolderAlt, L" folder was deleted Successfully!");
      }
    }
  }
  // Freed on every path, including the branches that never allocated them.
  xnString_free(folderLabel);
  xnString_free(fileApplication);
  tessel::ClearOperationList(&tokens, context);
  return result;
}
