/*
 * Counts named checks and prints each failure, prefixed by the names of the scopes open at the
 * time. A Scope pushes its name when built and pops it when destroyed, so scopes must end in
 * reverse order of creation, which block nesting gives. Finish prints the summary line and returns
 * the exit code.
 */
#include "plainchecks.h"

#include <windows.h>

#include <cstdio>

namespace tessel_test {

std::string Utf8(const std::wstring& text) {
  const int length = static_cast<int>(text.size());
  // The first call only measures; with an explicit length no terminating zero is counted or
  // written.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, &out[0], n, nullptr, nullptr);
  return out;
}

PlainChecks::Scope::Scope(PlainChecks& checks, std::string name) : checks_(checks) {
  checks_.scopes_.push_back(std::move(name));
}

PlainChecks::Scope::~Scope() { checks_.scopes_.pop_back(); }

bool PlainChecks::That(bool ok, const std::string& what, const std::string& detail) {
  ++count_;
  if (!ok) ++failed_;
  // Passed checks are still counted, but printed only when listPassed was set.
  if (ok && !listPassed_) return ok;
  std::string where;
  for (const std::string& s : scopes_) where += s + ": ";
  std::printf("%s %s%s%s%s\n", ok ? "ok    " : "FAILED", where.c_str(), what.c_str(),
              ok || detail.empty() ? "" : ": ", ok ? "" : detail.c_str());
  std::fflush(stdout);
  return ok;
}

bool PlainChecks::Equal(uintptr_t actual, uintptr_t expected, const std::string& what) {
  char values[64];
  // Both values are widened to unsigned long long so %llX matches on 32- and 64-bit builds; for
  // example, 5 prints as 0x5.
  std::snprintf(values, sizeof(values), "is 0x%llX, expected 0x%llX", static_cast<unsigned long long>(actual),
                static_cast<unsigned long long>(expected));
  return That(actual == expected, what, values);
}

bool PlainChecks::Equal(const std::wstring& actual, const std::wstring& expected, const std::string& what) {
  return That(actual == expected, what, "is \"" + Utf8(actual) + "\", expected \"" + Utf8(expected) + "\"");
}

bool PlainChecks::SameBytes(const std::string& actual, const std::string& expected, const std::string& what) {
  return That(actual == expected, what,
              std::to_string(actual.size()) + " bytes, not the " + std::to_string(expected.size()) + " bytes expected");
}

int PlainChecks::Finish() const {
  if (failed_ != 0) {
    std::printf("FAILED: %d of %d checks\n", failed_, count_);
    return 1;
  }
  std::printf("PASSED: %d checks\n", count_);
  return 0;
}

}  // namespace tessel_test
