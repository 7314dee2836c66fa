// Key containers and their files as the store lays them out on the token, in the token
// emulator's terms: for tests that put objects on an emulated token or look for them there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tokenemu_client.h"

namespace tessel_test {

// A data object on the token (class 0 is CKO_DATA) with application and label as given.
tokenemu::ObjectView DataObject(const std::string& application, const std::string& label, bool isPrivate = false,
                                uint32_t objectClass = 0);
// A container and a file of it (application and label in code page 1251).
tokenemu::ObjectView FolderObject(const std::wstring& name);
tokenemu::ObjectView FileObject(const std::wstring& folder, const std::wstring& file, const std::string& value,
                                bool isPrivate);

// The emulator's objects of a slot whose application and label are as given.
std::vector<tokenemu::ObjectView> ObjectsNamed(uint32_t slot, const std::string& application,
                                               const std::string& label);

// A login through the emulator's own PKCS#11 library (loaded in this process), on a session of
// its own that is closed again: whether the token of `slot` takes `pin` for `userType` (CKU_SO 0,
// CKU_USER 1). Answers the CK_RV, CKR_GENERAL_ERROR when the library cannot be reached.
uint32_t LoginToEmulatedToken(uint32_t slot, uint32_t userType, const std::string& pin);

}  // namespace tessel_test
