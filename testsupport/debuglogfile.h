// The system's debug log as a test sees it: created empty to switch the log on, read back
// as code page 1251 text.
#pragma once

#include <string>
#include <vector>

namespace tessel_test {

class DebugLogFile {
 public:
  static const wchar_t* Path();
  // Creates the folder and an empty log file (switching the log on).
  static bool Create();
  // Deletes the log file (switching the log off).
  static bool Remove();
  // From here on Bytes, Text, Contains and Count see only what is written after this point,
  // while the file keeps everything (for checks over the whole log). Create starts anew.
  static void Mark();
  static std::vector<unsigned char> Bytes();
  static std::wstring Text();
  static bool Contains(const std::wstring& text) { return Text().find(text) != std::wstring::npos; }
  static size_t Count(const std::wstring& text);
  // The whole file, marks ignored.
  static std::wstring WholeText();
};

}  // namespace tessel_test
