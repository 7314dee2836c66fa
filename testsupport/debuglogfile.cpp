#include "debuglogfile.h"

#include <windows.h>

#include "testfiles.h"

namespace tessel_test {

const wchar_t* DebugLogFile::Path() { return L"C:\\VTTessel\\TesselDebugEx.txt"; }

bool DebugLogFile::Create() {
  CreateDirectories(L"C:\\VTTessel");
  return WriteFileBytes(Path(), "", 0);
}

bool DebugLogFile::Remove() { return DeletePath(Path()); }

std::vector<unsigned char> DebugLogFile::Bytes() { return ReadFileBytes(Path()); }

std::wstring DebugLogFile::Text() { return FromCp1251(Bytes()); }

size_t DebugLogFile::Count(const std::wstring& text) {
  const std::wstring all = Text();
  size_t count = 0;
  for (size_t at = all.find(text); at != std::wstring::npos; at = all.find(text, at + text.size())) ++count;
  return count;
}

}  // namespace tessel_test
