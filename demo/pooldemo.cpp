// Shows the pool at work and writes one trace line to the debug log.
#include <windows.h>

#include <cstdio>

#include "debuglog.h"
#include "xnstring.h"

int main() {
  wchar_t* greeting = xnString_wcscat(L"Tessel ", L"pool");
  char* narrow = xnString_wtoa(greeting);
  std::printf("pool string: \"%s\" (%u block(s) in use, chunk overhead %u bytes)\n", narrow,
              static_cast<unsigned>(tessel::PoolSlotsInUse()), static_cast<unsigned>(tessel::kPoolChunkOverhead));
  DebugOut(L"\n tessel_demo: pool ok");
  std::printf("log line written to C:\\VTTessel\\TesselDebugEx.txt (when that file exists)\n");
  xnString_free(narrow);
  xnString_free(greeting);
  xnString_free(XNSTRING_RELEASE_ALL);
  return 0;
}
