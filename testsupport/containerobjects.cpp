#include "containerobjects.h"

#include "testfiles.h"

namespace tessel_test {

tokenemu::ObjectView DataObject(const std::string& application, const std::string& label, bool isPrivate,
                                uint32_t objectClass) {
  tokenemu::ObjectView object;
  object.objectClass = objectClass;
  object.token = true;
  object.isPrivate = isPrivate;
  object.hasLabel = true;
  object.hasApplication = true;
  object.label = label;
  object.application = application;
  // A data object has a value, empty unless one is given, as the token creates it.
  object.hasValue = true;
  return object;
}

tokenemu::ObjectView FolderObject(const std::wstring& name) {
  // The application's terminating zero is part of the stored value.
  return DataObject(std::string("NordCrypt", 10), "Folder_" + ToCp1251(name));
}

tokenemu::ObjectView FileObject(const std::wstring& folder, const std::wstring& file, const std::string& value,
                                bool isPrivate) {
  tokenemu::ObjectView object = DataObject("NordCrypt_" + ToCp1251(folder), "File_" + ToCp1251(file), isPrivate);
  object.value = value;
  return object;
}

std::vector<tokenemu::ObjectView> ObjectsNamed(uint32_t slot, const std::string& application,
                                               const std::string& label) {
  std::vector<tokenemu::ObjectView> found;
  for (const auto& object : tokenemu::Emulator::Instance().Objects(slot)) {
    if (object.application == application && object.label == label) found.push_back(object);
  }
  return found;
}

}  // namespace tessel_test
