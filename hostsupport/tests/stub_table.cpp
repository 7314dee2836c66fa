#include "stub_table.h"

#include <cstring>

#include "sup_lib.h"

// The thunks have no C++ declarations (their parameters are unknown); only their addresses
// are needed here.
extern "C" {
#define SUP_LIB_ENTRY(slot, name, fail) void name();
#define SUP_LIB_TYPED_ENTRY(slot, name, fail)
#include SUP_LIB_ENTRY_LIST
#undef SUP_LIB_ENTRY
#undef SUP_LIB_TYPED_ENTRY
}

namespace hostsupport_test {

const std::vector<StubInfo>& AllStubs() {
  static const std::vector<StubInfo> stubs = {
#define SUP_LIB_ENTRY(slot, name, fail) {#name, slot, reinterpret_cast<void*>(&name), false},
#define SUP_LIB_TYPED_ENTRY(slot, name, fail) {#name, slot, reinterpret_cast<void*>(&name), true},
#include SUP_LIB_ENTRY_LIST
#undef SUP_LIB_ENTRY
#undef SUP_LIB_TYPED_ENTRY
  };
  return stubs;
}

const StubInfo* FindStub(const char* name) {
  for (const auto& stub : AllStubs()) {
    if (std::strcmp(stub.name, name) == 0) return &stub;
  }
  return nullptr;
}

}  // namespace hostsupport_test
