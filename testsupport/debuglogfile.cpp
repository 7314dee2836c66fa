/*
 * Reads the debug log through the file helpers and decodes it from code page 1251. A byte offset
 * kept for the whole process lets the readers skip what the file already held when Mark was
 * called, while Create and Remove set that offset back to zero.
 */
#include "debuglogfile.h"

#include <windows.h>

#include "testfiles.h"

namespace tessel_test {
namespace {

size_t g_mark = 0;

}  // namespace

const wchar_t* DebugLogFile::Path() { return L"C:\\VTTessel\\TesselDebugEx.txt"; }

bool DebugLogFile::Create() {
  g_mark = 0;
  CreateDirectories(L"C:\\VTTessel");
  return WriteFileBytes(Path(), "", 0);
}

bool DebugLogFile::Remove() {
  g_mark = 0;
  return DeletePath(Path());
}

void DebugLogFile::Mark() { g_mark = ReadFileBytes(Path()).size(); }

std::vector<unsigned char> DebugLogFile::Bytes() {
  std::vector<unsigned char> bytes = ReadFileBytes(Path());
  // A file no longer than the mark, as after it was emptied, gives an empty result instead of a
  // slice past its end.
  if (g_mark >= bytes.size()) return std::vector<unsigned char>();
  return std::vector<unsigned char>(bytes.begin() + static_cast<std::ptrdiff_t>(g_mark), bytes.end());
}

std::wstring DebugLogFile::Text() { return FromCp1251(Bytes()); }

std::wstring DebugLogFile::WholeText() { return FromCp1251(ReadFileBytes(Path())); }

size_t DebugLogFile::Count(const std::wstring& text) {
  const std::wstring all = Text();
  size_t count = 0;
  for (size_t at = all.find(text); at != std::wstring::npos; at = all.find(text, at + text.size())) ++count;
  return count;
}

}  // namespace tessel_test
