// The token store: key containers and container files kept as PKCS#11 data objects on a
// Tessel token, reached through the vendor's PKCS#11 library.
//
// Every store operation lists the tokens present, finds the context's token by serial number,
// acts, and frees its token list again before it returns. Results are store results (below).
#pragma once

#include <cstddef>
#include <cstdint>

// Store results.
enum : int32_t {
  TESSEL_OK = 0,
  TESSEL_FAILURE = 1,
  TESSEL_NO_PIN = 2,           // a private file and no PIN cached
  TESSEL_PIN_REFUSED = 3,
  TESSEL_FILE_NOT_FOUND = 4,   // TesselOpenFile only
  TESSEL_FILE_TOO_LONG = 5,    // TesselSetFileSize only: not enough free token memory
};

// Results of the vendor library loader (to its direct callers only).
enum : int32_t {
  TESSEL_LOAD_OK = 0,
  TESSEL_LOAD_NO_MEMORY = 1,
  TESSEL_LOAD_NO_FUNCTION_LIST_ENTRY = 5,
  TESSEL_LOAD_FUNCTION_LIST_FAILED = 6,
  TESSEL_LOAD_INITIALIZE_FAILED = 8,
  TESSEL_LOAD_NOT_FOUND = 17,
};

// Object types of TesselObjectInfo.
enum : int32_t {
  OBJECT_TYPE_NONE = 0,
  OBJECT_TYPE_FOLDER = 1,
  OBJECT_TYPE_FILE = 2,
};

// Protection levels (TesselContext::Deffensy).
enum : int32_t {
  TESSEL_LEVEL_UNSET = 0,
  TESSEL_LEVEL_PRIVATE = 1,
  TESSEL_LEVEL_PUBLIC = 2,
  TESSEL_LEVEL_FORCED_PRIVATE = 3,  // set by the tool for one file access
  TESSEL_LEVEL_FORCED_PUBLIC = 4,
};

struct TesselTokenInfo;

struct TesselVersion {
  uint8_t major;
  uint8_t minor;
};

// One data object of a token; the list hangs on TesselTokenInfo::Objects.
struct TesselObjectInfo {
  uint32_t ObjectHandle;
  wchar_t* ClassName;        // "CKO_DATA", ... or empty
  wchar_t* Label;
  wchar_t* Application;
  unsigned char* Value;      // copy of the value, NULL when empty
  size_t DataLength;
  int32_t Private;
  int32_t Placed;            // the tool's mark
  int32_t ObjectType;        // OBJECT_TYPE_*
  wchar_t* ObjectName;       // container name (folder object) or file name (file object)
  wchar_t* ObjectFolder;     // container the object belongs to
  TesselTokenInfo* OwnerToken;
  TesselObjectInfo* Next;
};

// One token present; the caller of a listing owns the list.
struct TesselTokenInfo {
  uint32_t SlotId;
  uint32_t SessionHandle;    // 0: no session
  wchar_t* Model;            // without trailing blanks
  wchar_t* SerialNumber;     // 16 characters, blanks kept
  TesselVersion HardwareVersion;
  TesselVersion FirmwareVersion;
  uint32_t TokenFlags;
  uint32_t TotalPublicMemory;
  uint32_t FreePublicMemory;
  uint32_t TotalPrivateMemory;
  uint32_t FreePrivateMemory;
  int32_t LoggedIn;          // set by the tool only
  TesselObjectInfo* Objects;
  TesselTokenInfo* Next;
};

// Sizes of the text fields of a context, in UTF-16 units with the terminator.
constexpr size_t kTesselNameUnits = 65;
constexpr size_t kTesselPinUnits = 18;
constexpr size_t kTesselNewPinUnits = 17;

// What the store knows about one carrier between calls.
struct TesselContext {
  wchar_t Tessel_NickName[kTesselNameUnits];
  wchar_t Tessel_Connect[kTesselNameUnits];  // serial number of the wanted token
  wchar_t* FolderName;                       // open container (pool), or NULL
  wchar_t* FileName;                         // open file (pool), or NULL
  wchar_t pin[kTesselPinUnits];              // cached PIN, empty when none
  int32_t LoggedIn;
  wchar_t NewPin[kTesselNewPinUnits];
  wchar_t RejectedPin[kTesselNewPinUnits];   // last PIN the token refused
  int32_t TokenVersion;
  int32_t Deffensy;                          // protection level
  TesselTokenInfo* CurrentToken;             // borrowed: valid only inside one store call
  TesselObjectInfo* FoundDataObject;         // borrowed likewise
};

// Vendor library.
int32_t TesselLoadTokenDll(const wchar_t* path);
int32_t TesselUnLoadTokenDll();
// Exported by every deliverable (ordinal 1): appends the vendor library's file name.
extern "C" int32_t GetPathToTokenDll(wchar_t* buffer, int32_t size);

// Token listing.
int32_t TesselGetTokensInfo(TesselTokenInfo** head, int32_t closeAtOnce, TesselContext* context);
int32_t TesselClearTokensInfo(TesselTokenInfo** head);

// Context and objects.
TesselContext* TesselContextCreate();
void TesselContextFree(TesselContext* context);
int32_t TesselGetObjectsInfo(TesselContext* context, const wchar_t* fileName);

// Login, protection levels, PIN change.
int32_t TesselContextSetDeffensy(TesselContext* context, const wchar_t* fileName);
int32_t TesselLogIn(TesselContext* context);
int32_t TesselSetNewPin(TesselContext* context);

// Containers.
int32_t TesselIsFolderExist(TesselContext* context, const wchar_t* name, int32_t* exists);
int32_t TesselOpenFolder(TesselContext* context, const wchar_t* prmFolderName, int32_t create);
int32_t TesselClearFolder(TesselContext* context, const wchar_t* name);

// Container files.
int32_t TesselOpenFile(TesselContext* context, const wchar_t* prmFileName, int32_t createMode);
int32_t TesselSetFileSize(TesselContext* context, size_t prmFileSize);
int32_t TesselGetFileSize(TesselContext* context, size_t* length);
int32_t TesselWriteToFile(TesselContext* context, const void* data, size_t prmPositionFrom, size_t prmSize);
int32_t TesselReadFromFile(TesselContext* context, void* buffer, size_t prmPositionFrom, size_t prmSize,
                           size_t* prmReaded);
int32_t TesselClearFile(TesselContext* context, const wchar_t* prmFileName);
