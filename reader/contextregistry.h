// The contexts this plug-in has handed to the host and not yet taken back.
//
// A released context cannot be told from a live one by looking at its memory: the pool hands
// the same chunk out again for the next string or record. So every context that REGISTER or
// CONTEXT_DUP gives out is entered here, UNREGISTER and CONTEXT_FREE take it out, and a handler
// acts on a context only while it is entered. Guarded by the process lock.
#pragma once

#include "tesselstore.h"

namespace tessel_reader {

// Enters a new context; false when there is no memory to remember it.
bool RememberContext(TesselContext* context);
void ForgetContext(const void* context);
// The context, when it is one of ours and still live; else NULL.
TesselContext* LiveContext(void* context);

}  // namespace tessel_reader
