// A library that only the current directory leads to (bin/dllsearch).
#include <windows.h>

extern "C" __declspec(dllexport) int DllSearchProbe() { return 1; }
