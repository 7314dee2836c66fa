// The plug-in's own module, as DllMain received it at process attach.
#pragma once

#include <windows.h>

// INSTANCE answers it; the resource lookups of NAME and of the file readers use it.
HMODULE TesselModuleHandle();
void TesselSetModuleHandle(HMODULE module);
