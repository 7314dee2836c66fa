// The token reader's file handlers: the files of the open key container, read and written
// through the token store. The store lists the tokens, logs in with the cached PIN and reads
// the token's objects at every call; these handlers keep nothing but the open file's name.
#include <cstdint>
#include <cwchar>

#include "contextregistry.h"
#include "debuglog.h"
#include "handlerguard.h"
#include "handlersupport.h"
#include "hostcodes.h"
#include "hostrecords.h"
#include "msgbox.h"
#include "storestatus.h"
#include "tesselhandlers.h"
#include "tokenstore_internal.h"
#include "xnstring.h"

using tessel_reader::LiveContext;
using tessel_reader::RunHandler;
using tessel_reader::SetRecordSize;

namespace {

// Offsets and lengths of READ, WRITE and CHSIZE stay within a signed 32-bit range.
constexpr uintptr_t kMaxFileBytes = 0x7FFFFFFF;

// The three outcomes of CopyCountedName. RefuseName turns kBad into SUP_ERR_PARAM and kNoMemory
// into SUP_ERR_MEMORY.
enum class NameCopy { kOk, kBad, kNoMemory };

// The host counts its file name in units; the name is taken at exactly that length. A name
// that is empty, or holds a zero within its count, would name another file than the host means.
NameCopy CopyCountedName(const wchar_t* name, uintptr_t units, wchar_t** copy) {
  *copy = nullptr;
  // A null pointer, a zero count or a count above kMaxFileBytes is refused before any unit of the
  // name is read.
  if (name == nullptr || units == 0 || units > kMaxFileBytes) return NameCopy::kBad;
  // wmemchr scans exactly units characters. With units 4, "ab\0c" is refused, while "abc" with
  // units 3 is accepted even when the host's buffer has no terminator after it.
  if (wmemchr(name, 0, units) != nullptr) return NameCopy::kBad;
  // One unit more than the host's count holds the terminator that the host's name need not carry.
  // On kOk the caller owns the copy and frees it with xnString_free.
  auto* text = static_cast<wchar_t*>(xnString_alloc((units + 1) * sizeof(wchar_t)));
  if (text == nullptr) return NameCopy::kNoMemory;
  wmemcpy(text, name, units);
  text[units] = 0;
  *copy = text;
  return NameCopy::kOk;
}

// Only called for a failed copy. Any value but kNoMemory, kBad above all, answers SUP_ERR_PARAM.
uint32_t RefuseName(const wchar_t* handler, NameCopy result) {
  if (result == NameCopy::kNoMemory) {
    tessel_reader::TraceLine(handler, L"SUP_ERR_MEMORY, Tessel error!");
    return SUP_ERR_MEMORY;
  }
  tessel_reader::TraceLine(handler, L"SUP_ERR_PARAM, bad file name");
  return SUP_ERR_PARAM;
}

void TraceStart(const wchar_t* handler, const TesselContext* context, const wchar_t* fileName) {
  tessel::Trace({L"\n ", handler, L": "});
  tessel_reader::TraceForFile(context, fileName);
}

}  // namespace

extern "C" {

// Opens the named file of the context's token through TesselOpenFile, or creates it when the
// host's mode has kModeCreate. On success the copied name becomes the context's file name. On
// failure the copy is freed here and the context's earlier name is left as it was.
TESSEL_HANDLER(Tessel_open) {
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<open_record*>(record);
    DebugOut(L"\n Tessel_open: ");
    TesselContext* ctx = LiveContext(context);
    if (ctx == nullptr) {
      DebugOut(L"\n Tessel_open: Error!!!");
      return SUP_ERR_PARAM;
    }
    DebugOut(L"\n Tessel_open: point b.1");
    if (ctx->FileName == nullptr) {
      DebugOut(L"\n Tessel_open: point b.2 ... NULL");
    } else {
      tessel::Trace({L"\n Tessel_open: point b.2 ... не NULL ... ", ctx->FileName});
    }
    DebugOut(L"\n Tessel_open: point b.3");
    // A null mode pointer counts as an open without create.
    const bool create = r->mode != nullptr && (*r->mode & kModeCreate) != 0;
    DebugOut(L"\n Tessel_open: point b.4");
    SetRecordSize<open_record>(record);
    wchar_t* name = nullptr;
    const NameCopy copied = CopyCountedName(r->name, r->name_length, &name);
    DebugOut(L"\n Tessel_open: point b.5");
    // A refused name returns before the store is called, so nothing is opened or changed in the
    // context.
    if (copied != NameCopy::kOk) return RefuseName(L"Tessel_open", copied);
    DebugOut(L"\n Tessel_open: point b.6");

    tessel::Trace({L"\n Tessel_open: for FileName: ", name, L":"});
    tessel_reader::TraceLine(L"Tessel_open", tessel_reader::PinCachedText(ctx));
    // The store takes create as 1 or 0.
    const int32_t result = TesselOpenFile(ctx, name, create ? 1 : 0);
    if (result == TESSEL_OK) {
      // The host closes one file before it opens the next; a name left over is replaced.
      tessel_reader::CloseFile(ctx);
      // Assigned only after CloseFile, so that call acts on the earlier name and not on this copy.
      ctx->FileName = name;
      return SUP_ERR_NO;
    }
    xnString_free(name);
    // The switch below only picks the trace line. Every path returns the status mapped here.
    const uint32_t status = tessel_host_status(result);
    switch (status) {
      case RDR_ERR_NEED_PASSWD:
        DebugOut(L"\n Tessel_open: Error RDR_ERR_NEED_PASSWD!");
        break;
      case RDR_ERR_INVALID_PASSWD:
        DebugOut(L"\n Tessel_open: Error RDR_ERR_INVALID_PASSWD!");
        break;
      case RDR_ERR_FILE_NOT_FOUND:
        DebugOut(L"\n Tessel_open: Error RDR_ERR_FILE_NOT_FOUND!");
        break;
      default:
        DebugOut(L"\n Tessel_open: Error 2.0!!!");
        break;
    }
    return status;
  });
}

// Releases the context's open file name through CloseFile. A null context is answered with success
// and nothing is done. A non-null context that LiveContext does not know gets SUP_ERR_PARAM.
TESSEL_HANDLER(Tessel_close) {
  return RunHandler([&]() -> uint32_t {
    DebugOut(L"\n Tessel_close: ");
    SetRecordSize<size_only_record>(record);
    if (context == nullptr) {
      DebugOut(L"\n Tessel_close: ok, but why !?!");
      return SUP_ERR_NO;
    }
    TesselContext* ctx = LiveContext(context);
    if (ctx == nullptr) {
      tessel_reader::TraceUnknownContext(L"Tessel_close");
      return SUP_ERR_PARAM;
    }
    // Traced before CloseFile is asked to release the name.
    tessel_reader::TraceForFile(ctx, ctx->FileName);
    tessel_reader::CloseFile(ctx);
    DebugOut(L"\n Tessel_close: ok");
    return SUP_ERR_NO;
  });
}

// Deletes the named file from the token through TesselClearFile. The counted name is copied and
// checked as OPEN checks it, and it is freed whatever the result. Results are mapped here, not by
// tessel_host_status, so a file that is not found answers SUP_ERR_PARAM rather than
// RDR_ERR_FILE_NOT_FOUND.
TESSEL_HANDLER(Tessel_unlink) {
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<unlink_record*>(record);
    TesselContext* ctx = LiveContext(context);
    if (ctx == nullptr) {
      tessel_reader::TraceUnknownContext(L"Tessel_unlink");
      return SUP_ERR_PARAM;
    }
    // The record's size is written only once the context is known, so an unknown context leaves
    // the record untouched.
    SetRecordSize<unlink_record>(record);
    wchar_t* name = nullptr;
    const NameCopy copied = CopyCountedName(r->name, r->name_length, &name);
    if (copied != NameCopy::kOk) return RefuseName(L"Tessel_unlink", copied);
    TraceStart(L"Tessel_unlink", ctx, name);
    // The open file's name stays, also when the deleted file is the open one.
    const int32_t result = TesselClearFile(ctx, name);
    xnString_free(name);
    switch (result) {
      case TESSEL_OK:
        DebugOut(L"\n Tessel_unlink: ok, file is deleted");
        return SUP_ERR_NO;
      case TESSEL_NO_PIN:
        DebugOut(L"\n Tessel_unlink: Error RDR_ERR_NEED_PASSWD!");
        return RDR_ERR_NEED_PASSWD;
      case TESSEL_PIN_REFUSED:
        DebugOut(L"\n Tessel_unlink: Error RDR_ERR_INVALID_PASSWD!");
        return RDR_ERR_INVALID_PASSWD;
      default:
        DebugOut(L"\n Tessel_unlink: SUP_ERR_PARAM, Tessel file delete error");
        return SUP_ERR_PARAM;
    }
  });
}

// Reads from the context's open file at offset into buffer, for up to length bytes. On success
// length is lowered by the count that the store reports. For example, length 100 with count 60
// leaves 40 in the record.
TESSEL_HANDLER(Tessel_read) {
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<read_record*>(record);
    TesselContext* ctx = LiveContext(context);
    if (ctx == nullptr) {
      tessel_reader::TraceUnknownContext(L"Tessel_read");
      return SUP_ERR_PARAM;
    }
    TraceStart(L"Tessel_read", ctx, ctx->FileName);
    SetRecordSize<read_record>(record);
    size_t count = 0;
    // An offset above kMaxFileBytes never reaches the store and ends as SUP_ERR_PARAM.
    const int32_t result = r->offset > kMaxFileBytes
                               ? TESSEL_FAILURE
                               : TesselReadFromFile(ctx, r->buffer, r->offset, r->length, &count);
    if (result == TESSEL_OK) {
      r->length -= count;
      DebugOut(L"\n Tessel_read: ok");
      return SUP_ERR_NO;
    }
    if (result == TESSEL_PIN_REFUSED) {
      DebugOut(L"\n Tessel_read: RDR_ERR_INVALID_PASSWD, Tessel error!");
      // On every refused READ, on top of the store's one box per refused PIN. It comes once the
      // process lock is released, so that the host's other threads go on while it waits.
      tessel::ShowMessageBoxAfterUnlock(L"неверный пин-код токена!", L"Предупреждение");
      return RDR_ERR_INVALID_PASSWD;
    }
    // Every other result lands here, a missing PIN included, so READ never answers
    // RDR_ERR_NEED_PASSWD.
    DebugOut(L"\n Tessel_read: SUP_ERR_PARAM, Tessel error!");
    return SUP_ERR_PARAM;
  });
}

// Writes length bytes from buffer into the open file at offset. On success length is set to 0, so
// the host sees nothing left to write. Only a refused PIN has its own status; a missing PIN, like
// any other failure, gives SUP_ERR_PARAM.
TESSEL_HANDLER(Tessel_write) {
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<write_record*>(record);
    TesselContext* ctx = LiveContext(context);
    if (ctx == nullptr) {
      tessel_reader::TraceUnknownContext(L"Tessel_write");
      return SUP_ERR_PARAM;
    }
    TraceStart(L"Tessel_write", ctx, ctx->FileName);
    SetRecordSize<write_record>(record);
    // An offset or a length above kMaxFileBytes is answered as a failure without calling the
    // store.
    const int32_t result = r->offset > kMaxFileBytes || r->length > kMaxFileBytes
                               ? TESSEL_FAILURE
                               : TesselWriteToFile(ctx, r->buffer, r->offset, r->length);
    if (result == TESSEL_OK) {
      r->length = 0;
      DebugOut(L"\n Tessel_write: ok");
      return SUP_ERR_NO;
    }
    if (result == TESSEL_PIN_REFUSED) {
      DebugOut(L"\n Tessel_write: RDR_ERR_INVALID_PASSWD, Tessel error");
      return RDR_ERR_INVALID_PASSWD;
    }
    DebugOut(L"\n Tessel_write: SUP_ERR_PARAM, Tessel error");
    return SUP_ERR_PARAM;
  });
}

// Sets the open file's size to new_length through TesselSetFileSize. A length above kMaxFileBytes
// never reaches the store.
TESSEL_HANDLER(Tessel_chsize) {
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<chsize_record*>(record);
    TesselContext* ctx = LiveContext(context);
    if (ctx == nullptr) {
      tessel_reader::TraceUnknownContext(L"Tessel_chsize");
      return SUP_ERR_PARAM;
    }
    TraceStart(L"Tessel_chsize", ctx, ctx->FileName);
    SetRecordSize<chsize_record>(record);
    const int32_t result =
        r->new_length > kMaxFileBytes ? TESSEL_FAILURE : TesselSetFileSize(ctx, r->new_length);
    if (result == TESSEL_OK) {
      DebugOut(L"\n Tessel_chsize: ok");
      return SUP_ERR_NO;
    }
    if (result == TESSEL_PIN_REFUSED) {
      DebugOut(L"\n Tessel_chsize: RDR_ERR_INVALID_PASSWD, Tessel error");
      return RDR_ERR_INVALID_PASSWD;
    }
    // TESSEL_FILE_TOO_LONG only gets its own trace line and then answers SUP_ERR_PARAM, like any
    // other failure.
    if (result == TESSEL_FILE_TOO_LONG) DebugOut(L"\n Tessel_chsize: TESSEL_FILE_TOO_LONG, Tessel error");
    DebugOut(L"\n Tessel_chsize: SUP_ERR_PARAM, Tessel error");
    return SUP_ERR_PARAM;
  });
}

// Reports the open file's size in the record's length field. Only a refused PIN has its own
// status; every other failure gives SUP_ERR_PARAM.
TESSEL_HANDLER(Tessel_length) {
  return RunHandler([&]() -> uint32_t {
    auto* r = reinterpret_cast<length_record*>(record);
    TesselContext* ctx = LiveContext(context);
    if (ctx == nullptr) {
      tessel_reader::TraceUnknownContext(L"Tessel_length");
      return SUP_ERR_PARAM;
    }
    TraceStart(L"Tessel_length", ctx, ctx->FileName);
    SetRecordSize<length_record>(record);
    // The store writes the length only on success; a failure leaves the host's own value.
    size_t length = r->length;
    const int32_t result = TesselGetFileSize(ctx, &length);
    if (result == TESSEL_OK) r->length = length;
    // Traced after the call, so on a failure the trace shows the host's unchanged value.
    tessel_reader::TraceLineNumber(L"Tessel_length", L"get: ", static_cast<int64_t>(r->length));
    if (result == TESSEL_OK) {
      DebugOut(L"\n Tessel_length: ok");
      return SUP_ERR_NO;
    }
    if (result == TESSEL_PIN_REFUSED) {
      DebugOut(L"\n Tessel_length: RDR_ERR_INVALID_PASSWD, Tessel error");
      return RDR_ERR_INVALID_PASSWD;
    }
    DebugOut(L"\n Tessel_length: SUP_ERR_PARAM, Tessel error");
    return SUP_ERR_PARAM;
  });
}

}  // extern "C"
