// Every stub of this build's entry list, by name, for tests that walk or pick stubs.
#pragma once

#include <cstdint>
#include <vector>

namespace hostsupport_test {

struct StubInfo {
  const char* name;
  uint32_t slot;
  void* address;  // the stub's own address in this program
  bool typed;     // one of the entries the plug-in calls, with a typed stub
};

const std::vector<StubInfo>& AllStubs();
// Null when this build's list has no such name.
const StubInfo* FindStub(const char* name);

template <typename Function>
Function StubAs(const char* name) {
  const StubInfo* stub = FindStub(name);
  return stub ? reinterpret_cast<Function>(stub->address) : nullptr;
}

}  // namespace hostsupport_test
