/*
 * Stores the module handle in a file-local variable, nullptr until set.
 */
#include "readermodule.h"

namespace {

HMODULE g_module = nullptr;

}  // namespace

HMODULE TesselModuleHandle() { return g_module; }

void TesselSetModuleHandle(HMODULE module) { g_module = module; }
