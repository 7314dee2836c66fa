// Checks for the plain test programs that run where GoogleTest cannot (32-bit programs under
// emulation, programs that start the x86 deliverables): every check is counted and named, a
// failed one is printed on a line that starts with "FAILED", and the program ends with
// "PASSED: n checks" or "FAILED: n of m checks", which is what the x86 stage reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel_test {

// UTF-8 of a wide text, for the program's report.
std::string Utf8(const std::wstring& text);

class PlainChecks {
 public:
  // Names what the checks inside it are about ("Tessel40Win32", "inst", a case).
  class Scope {
   public:
    Scope(PlainChecks& checks, std::string name);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    PlainChecks& checks_;
  };

  // listPassed: passed checks are printed too ("ok ..."), for programs whose runs are slow.
  explicit PlainChecks(bool listPassed = false) : listPassed_(listPassed) {}

  bool That(bool ok, const std::string& what, const std::string& detail = std::string());
  bool Equal(uintptr_t actual, uintptr_t expected, const std::string& what);
  bool Equal(const std::wstring& actual, const std::wstring& expected, const std::string& what);
  bool SameBytes(const std::string& actual, const std::string& expected, const std::string& what);

  int Count() const { return count_; }
  int Failed() const { return failed_; }
  // Prints the closing line; the program's exit code (0 when every check passed).
  int Finish() const;

 private:
  std::vector<std::string> scopes_;
  bool listPassed_;
  int count_ = 0;
  int failed_ = 0;
};

}  // namespace tessel_test
