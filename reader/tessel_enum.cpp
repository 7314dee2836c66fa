// The carrier-group enumeration (tokens present as carriers) and the folder enumeration of a
// registered carrier. OPEN takes a snapshot through the token store and hands the host a state
// record, NEXT walks the snapshot, CLOSE frees it.
#include <cstring>
#include <cwchar>

#include "contextregistry.h"
#include "debuglog.h"
#include "handlerguard.h"
#include "handlersupport.h"
#include "hostcodes.h"
#include "hostrecords.h"
#include "tesselhandlers.h"
#include "tokenstore_internal.h"
#include "xnstring.h"

using tessel_reader::RunHandler;
using tessel_reader::SetRecordSize;

namespace {

// The host's name buffer holds this many units, the terminator included.
constexpr uintptr_t kHostNameUnits = 128;

// Container objects: application "NordCrypt", label "Folder_" + the container's name.
constexpr wchar_t kFolderLabelPrefix[] = L"Folder_";
constexpr size_t kFolderLabelPrefixUnits = 7;

// Pool records whose address and size the host keeps between the calls.
struct TesselGroupEnumState {
  TesselTokenInfo* head;
  TesselTokenInfo* cursor;  // the token returned last; NULL before the first and after the last
};
struct TesselFolderEnumState {
  TesselTokenInfo* head;
  TesselTokenInfo* token;    // the context's token in the snapshot
  TesselObjectInfo* cursor;  // the object looked at last
};
static_assert(sizeof(TesselGroupEnumState) == HostSize(16, 8), "group enumeration state");
static_assert(sizeof(TesselFolderEnumState) == HostSize(24, 12), "folder enumeration state");

void PutName(wchar_t* buffer, uintptr_t* length, const wchar_t* name, size_t units) {
  wmemmove(buffer, name, units);
  buffer[units] = 0;
  *length = units;
}

bool IsContainerObject(const TesselObjectInfo* object) {
  DebugOut(L"\n Tessel_info_folder_enum_next: p4.4 ");
  if (!tessel::SameText(object->ClassName, L"CKO_DATA") || object->Application == nullptr ||
      wcscmp(object->Application, L"NordCrypt") != 0) {
    return false;
  }
  DebugOut(L"\n Tessel_info_folder_enum_next: p4.5 ");
  if (object->Label == nullptr || wcslen(object->Label) <= kFolderLabelPrefixUnits) return false;
  DebugOut(L"\n Tessel_info_folder_enum_next: p4.6 ");
  return wcsncmp(object->Label, kFolderLabelPrefix, kFolderLabelPrefixUnits) == 0;
}

// Whatever OPEN failed to keep, and what CLOSE releases.
void FreeState(TesselTokenInfo** head, void* state) {
  TesselClearTokensInfo(head);
  xnString_free(state);
}

// The context's token and found object may point into a snapshot that is about to be freed
// (FOLDER_ENUM_OPEN leaves them there); they must not outlive it.
void ForgetSnapshot(TesselContext* context, const TesselTokenInfo* head) {
  if (context == nullptr) return;
  for (const TesselTokenInfo* token = head; token != nullptr; token = token->Next) {
    if (context->CurrentToken == token) context->CurrentToken = nullptr;
    for (const TesselObjectInfo* object = token->Objects; object != nullptr; object = object->Next) {
      if (context->FoundDataObject == object) context->FoundDataObject = nullptr;
    }
  }
}

uint32_t CloseEnumeration(const wchar_t* handler, uintptr_t* stateSize, void** state,
                          TesselContext* context = nullptr) {
  tessel::Trace({L"\n ", handler, L": "});
  if (*stateSize != 0 && *state != nullptr) {
    // Both states begin with the snapshot's list head.
    auto** head = static_cast<TesselTokenInfo**>(*state);
    ForgetSnapshot(context, *head);
    FreeState(head, *state);
    *stateSize = 0;
    *state = nullptr;
    tessel_reader::TraceLine(handler, L"ok 3");
  } else {
    tessel_reader::TraceLine(handler, L"ok 1");
  }
  return SUP_ERR_NO;
}

uint32_t NewFolderName(TesselContext* context, folder_enum_record* r) {
  const wchar_t* name = r->new_name;
  // The host hands the checked name back in its own 128-unit buffer.
  if (name != nullptr && wcsnlen(name, kHostNameUnits) >= kHostNameUnits) {
    DebugOut(L"\n Tessel_info_folder_enum_next: SUP_ERR_PARAM, new folder name is too long");
    return SUP_ERR_PARAM;
  }
  DebugOut(L"\n Tessel_info_folder_enum_next: p1.3 ");
  int32_t exists = 0;
  const int32_t result = TesselIsFolderExist(context, name, &exists);
  DebugOut(L"\n Tessel_info_folder_enum_next: p1.7 ");
  if (result != TESSEL_OK) {
    DebugOut(L"\n Tessel_info_folder_enum_next: Tessel error");
    return SUP_ERR_PARAM;
  }
  if (exists) {
    tessel::Trace({L"\n Tessel_info_folder_enum_next: folder ", name, L" already exist!"});
    return RDR_ERR_FILE_EXIST;
  }
  PutName(r->name, &r->name_length, name, wcslen(name));
  tessel::Trace({L"\n Tessel_info_folder_enum_next: ok for new folder: ", r->name});
  return SUP_ERR_NO;
}

}  // namespace

extern "C" {

TESSEL_HANDLER(Tessel_group_enum_open) {
  (void)context;
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<group_enum_record*>(record);
    DebugOut(L"\n Tessel_group_enum_open: ");
    DebugOut(L"\n Tessel_group_enum_open: p0.1");
    DebugOut(L"\n Tessel_group_enum_open: p1.");
    SetRecordSize<group_enum_record>(record);
    r->state_size = 0;
    r->state = nullptr;
    auto* state = static_cast<TesselGroupEnumState*>(xnString_alloc(sizeof(TesselGroupEnumState)));
    if (state == nullptr) {
      DebugOut(L"\n Tessel_group_enum_open: SUP_ERR_MEMORY");
      return SUP_ERR_MEMORY;
    }
    state->head = nullptr;
    state->cursor = nullptr;
    DebugOut(L"\n Tessel_group_enum_open: p2.");
    // The snapshot holds what the listing could read: nothing when the vendor library is missing.
    TesselGetTokensInfo(&state->head, 1, nullptr);
    r->name_length = kHostNameUnits;
    r->state_size = sizeof(TesselGroupEnumState);
    r->state = state;
    DebugOut(L"\n Tessel_group_enum_open: ok, exit");
    return SUP_ERR_NO;
  });
}

TESSEL_HANDLER(Tessel_group_enum_next) {
  (void)context;
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<group_enum_record*>(record);
    DebugOut(L"\n Tessel_group_enum_next: ");
    SetRecordSize<group_enum_record>(record);
    auto* state = static_cast<TesselGroupEnumState*>(r->state);
    if (state == nullptr) {
      DebugOut(L"\n Tessel_group_enum_next: SUP_ERR_CONNECT - no more tokens!");
      return SUP_ERR_CONNECT;
    }
    state->cursor = state->cursor != nullptr ? state->cursor->Next : state->head;
    const TesselTokenInfo* token = state->cursor;
    if (token == nullptr) {
      DebugOut(L"\n Tessel_group_enum_next: SUP_ERR_CONNECT - no more tokens!");
      return SUP_ERR_CONNECT;
    }
    // Model (16 bytes at most, trimmed) + "_" + serial number (16 bytes, blanks kept): the
    // name always fits the host's buffer.
    wchar_t* name = xnString_wcscat(token->Model, L"_");
    wchar_t* carrier = name != nullptr ? xnString_wcscat(name, token->SerialNumber) : nullptr;
    xnString_free(name);
    if (carrier == nullptr) return SUP_ERR_MEMORY;
    PutName(r->name, &r->name_length, carrier, wcsnlen(carrier, kHostNameUnits - 1));
    xnString_free(carrier);
    tessel::Trace({L"\n Tessel_group_enum_next: ok, next token: ", r->name});
    return SUP_ERR_NO;
  });
}

TESSEL_HANDLER(Tessel_group_enum_close) {
  (void)context;
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<group_enum_record*>(record);
    SetRecordSize<group_enum_record>(record);
    return CloseEnumeration(L"Tessel_group_enum_close", &r->state_size, &r->state);
  });
}

TESSEL_HANDLER(Tessel_info_folder_enum_open) {
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<folder_enum_record*>(record);
    DebugOut(L"\n Tessel_info_folder_enum_open: ");
    SetRecordSize<folder_enum_record>(record);
    r->state_size = 0;
    r->state = nullptr;
    TesselContext* ctx = tessel_reader::LiveContext(context);
    if (ctx == nullptr) {
      tessel_reader::TraceUnknownContext(L"Tessel_info_folder_enum_open");
      return SUP_ERR_PARAM;
    }
    auto* state = static_cast<TesselFolderEnumState*>(xnString_alloc(sizeof(TesselFolderEnumState)));
    if (state == nullptr) {
      DebugOut(L"\n Tessel_info_folder_enum_open: SUP_ERR_MEMORY");
      return SUP_ERR_MEMORY;
    }
    state->head = nullptr;
    state->token = nullptr;
    state->cursor = nullptr;
    // The sessions stay open until CLOSE: the snapshot's objects are read through them.
    TesselGetTokensInfo(&state->head, 0, ctx);
    if (state->head == nullptr) {
      DebugOut(L"\n Tessel_info_folder_enum_open: SUP_ERR_CONNECT 1");
      FreeState(&state->head, state);
      return SUP_ERR_CONNECT;
    }
    if (ctx->CurrentToken == nullptr) {
      DebugOut(L"\n Tessel_info_folder_enum_open: SUP_ERR_CONNECT 2");
      FreeState(&state->head, state);
      return SUP_ERR_CONNECT;
    }
    state->token = ctx->CurrentToken;
    // A listing that stopped part way (the pool refused, the token failed a search) would hand
    // the host a shorter list as if it were whole, and a container left out reads as absent.
    if (TesselGetObjectsInfo(ctx, nullptr) != TESSEL_OK) {
      DebugOut(L"\n Tessel_info_folder_enum_open: Tessel error, the token's objects could not be read");
      ForgetSnapshot(ctx, state->head);
      FreeState(&state->head, state);
      return SUP_ERR_PARAM;
    }
    r->name_length = kHostNameUnits;
    r->state_size = sizeof(TesselFolderEnumState);
    r->state = state;
    DebugOut(L"\n Tessel_info_folder_enum_open: ok, exit");
    return SUP_ERR_NO;
  });
}

TESSEL_HANDLER(Tessel_info_folder_enum_next) {
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<folder_enum_record*>(record);
    DebugOut(L"\n Tessel_info_folder_enum_next: ");
    SetRecordSize<folder_enum_record>(record);
    auto* state = static_cast<TesselFolderEnumState*>(r->state);
    if (state == nullptr) {
      DebugOut(L"\n Tessel_info_folder_enum_next: Tessel error 2.2!");
      return SUP_ERR_PARAM;
    }
    if (state->token == nullptr) {
      DebugOut(L"\n Tessel_info_folder_enum_next: Tessel error 3.32!");
      return SUP_ERR_PARAM;
    }
    if ((r->flags & kFolderEnumNewName) != 0) {
      TesselContext* ctx = tessel_reader::LiveContext(context);
      if (ctx == nullptr) {
        tessel_reader::TraceUnknownContext(L"Tessel_info_folder_enum_next");
        return SUP_ERR_PARAM;
      }
      return NewFolderName(ctx, r);
    }

    DebugOut(L"\n Tessel_info_folder_enum_next: p2.1 ");
    state->cursor = state->cursor != nullptr ? state->cursor->Next : state->token->Objects;
    DebugOut(L"\n Tessel_info_folder_enum_next: p4.1 ");
    for (; state->cursor != nullptr; state->cursor = state->cursor->Next) {
      const TesselObjectInfo* object = state->cursor;
      if (!IsContainerObject(object)) continue;
      const wchar_t* name = object->Label + kFolderLabelPrefixUnits;
      const size_t units = wcslen(name);
      // Token data must not overflow the host's buffer: such a container is not listed.
      if (units >= kHostNameUnits) {
        tessel_reader::TraceLineNumber(L"Tessel_info_folder_enum_next",
                                       L"folder name does not fit the host's buffer, skipped, length: ",
                                       static_cast<int64_t>(units));
        continue;
      }
      PutName(r->name, &r->name_length, name, units);
      tessel::Trace({L"\n Tessel_info_folder_enum_next: ok, next folder: ", r->name});
      return SUP_ERR_NO;
    }
    DebugOut(L"\n Tessel_info_folder_enum_next: no more folders");
    return RDR_ERR_FILE_NOT_FOUND;
  });
}

TESSEL_HANDLER(Tessel_info_folder_enum_close) {
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<folder_enum_record*>(record);
    SetRecordSize<folder_enum_record>(record);
    return CloseEnumeration(L"Tessel_info_folder_enum_close", &r->state_size, &r->state,
                            tessel_reader::LiveContext(context));
  });
}

}  // extern "C"
