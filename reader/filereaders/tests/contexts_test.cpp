// Contexts of the file readers: registration on the per-user root, the machine-wide switch,
// duplicates, and what becomes of a context that the host has given back.
#include <windows.h>

#include <string>
#include <vector>

#include "filereader_fixture.h"

namespace filereader_test {
namespace {

using ContextsTest = FileReaderTest;

TEST_F(ContextsTest, HdimageAndHsmRegisterOnTheSamePerUserRoot) {
  void* hdimage = Register(ReaderKind::Hdimage);
  void* hsm = Register(ReaderKind::Hsm);
  ASSERT_NE(hdimage, nullptr);
  ASSERT_NE(hsm, nullptr);
  EXPECT_NE(hdimage, hsm);
  ASSERT_EQ(FolderOpen(hdimage, L"shared.000", kCreate), 0u);
  EXPECT_TRUE(IsFolder(LocalRoot() + L"\\shared.000"));
  EXPECT_EQ(FolderOpen(hsm, L"shared.000", 0), 0u);
  EXPECT_EQ(ListFolders(hsm), (std::vector<std::wstring>{L"shared.000"}));
}

TEST_F(ContextsTest, RegisterNeedsTheDirectoryService) {
  ASSERT_NE(Register(), nullptr);  // loads the support library, so that it can be steered
  Support().Reset();
  ASSERT_TRUE(Support().SetStatus("support_path2dir", SUP_ERR_UNSUPPORTED));
  Record r = RecordFor(SUPSYS_FUN_REGISTER);
  r.Set("context", 0x5A5A).Set("record_size", 64);
  // hdimage_register sets record_size before the probe and clears context only after the probe, so
  // a failed probe leaves 0x5A5A in place.
  EXPECT_EQ(Call(SUPSYS_FUN_REGISTER, nullptr, r), 0x1002u);
  EXPECT_EQ(r.Get("context"), 0x5A5Au) << "no context handed out";
  EXPECT_EQ(r.RecordSize(), 48u);
  // The probe asks with three null arguments, before any root is asked for.
  EXPECT_EQ(Support().CallCount("support_path2dir"), 1u);
}

TEST_F(ContextsTest, LocalMachineSwitchesTheRootAndDuplicatesFollow) {
  void* context = Register(ReaderKind::Hsm);
  ASSERT_NE(context, nullptr);
  Record machine = RecordFor(READER_FUN_LOCAL_MACHINE);
  // hdimage_local_machine reads only bit 0 of flags, so all bits set selects the machine-wide
  // root.
  machine.Set("flags", 0xFFFFFFFF).Set("record_size", 24);
  // On success the record size shrinks from 24 to 16.
  ASSERT_EQ(Call(READER_FUN_LOCAL_MACHINE, context, machine, ReaderKind::Hsm), 0u);
  EXPECT_EQ(machine.RecordSize(), 16u);

  void* copy = Duplicate(context);
  ASSERT_NE(copy, nullptr);
  const struct {
    const char* name;
    void* context;
    // The value 2 marks a case that skips LOCAL_MACHINE. It exists only in the test, since 2 has
    // bit 0 clear.
    uint32_t flags;  // for LOCAL_MACHINE first; 2: no call
    const wchar_t* folder;
    std::wstring root;
  } cases[] = {
      {"machine-wide context", context, 2, L"glob", GlobalRoot()},
      {"its duplicate", copy, 2, L"dup", GlobalRoot()},
      {"back to per user", context, 0, L"local", LocalRoot()},
      {"duplicate switched alone", copy, 0, L"duploc", LocalRoot()},
      {"bits other than 0 do not count", context, 0xFFFFFFFE, L"other", LocalRoot()},
  };
  // The cases run in order and depend on each other. The copy inherits the machine-wide root, and
  // later switches of the source do not move it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.flags != 2) {
      ASSERT_EQ(LocalMachine(c.context, c.flags), 0u);
    }
    ASSERT_EQ(FolderOpen(c.context, c.folder, kCreate), 0u);
    EXPECT_TRUE(IsFolder(c.root + L"\\" + c.folder));
    EXPECT_EQ(FolderClose(c.context), 0u);
  }
}

TEST_F(ContextsTest, AFailedLocalMachineKeepsTheOldRoot) {
  void* context = Register();
  ASSERT_NE(context, nullptr);
  // When support_path2dir fails, hdimage_default_path returns its status, and
  // hdimage_local_machine returns before it frees the old root or writes record_size.
  ASSERT_TRUE(Support().SetStatus("support_path2dir", 0x4321));
  Record r = RecordFor(READER_FUN_LOCAL_MACHINE);
  r.Set("flags", 1).Set("record_size", 24);
  EXPECT_EQ(Call(READER_FUN_LOCAL_MACHINE, context, r), 0x4321u);
  EXPECT_EQ(r.RecordSize(), 24u) << "a failure leaves the record alone";
  ASSERT_TRUE(Support().SetStatus("support_path2dir", 0));
  ASSERT_EQ(FolderOpen(context, L"still", kCreate), 0u);
  EXPECT_TRUE(IsFolder(LocalRoot() + L"\\still"));
}

TEST_F(ContextsTest, ADuplicateStartsWithoutFolderOrFileAndOutlivesItsSource) {
  void* source = Register();
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(FolderOpen(source, L"keys", kCreate), 0u);
  ASSERT_EQ(Open(source, L"header.key", kWrite | kCreate), 0u);
  void* copy = Duplicate(source);
  ASSERT_NE(copy, nullptr);

  // A duplicate starts with no open file, so LENGTH fails.
  EXPECT_EQ(Length(copy, nullptr), 0x3003u) << "no file open in the copy";
  // FOLDER_CLEAR with no folder open answers 0 and leaves the source's "keys" folder in place.
  EXPECT_EQ(FolderClear(copy), 0u) << "no folder open in the copy";
  EXPECT_TRUE(IsFolder(LocalRoot() + L"\\keys"));
  ASSERT_EQ(Open(copy, L"root.key", kWrite | kCreate), 0u);
  EXPECT_EQ(Close(copy), 0u);
  // With no folder open, fat12_file_path joins the root and the name directly.
  EXPECT_TRUE(Exists(LocalRoot() + L"\\root.key")) << "the copy's files go to the root";

  // The copy has a root of its own, and hands it on to its own copies.
  EXPECT_EQ(Unregister(source), 0u);
  // The copy has its own root, so duplicating it still works after its source is unregistered. The
  // copy of the copy is then used after the copy is freed.
  void* copyOfCopy = Duplicate(copy);
  ASSERT_NE(copyOfCopy, nullptr);
  EXPECT_EQ(Free(copy), 0u);
  ASSERT_EQ(Open(copyOfCopy, L"later.key", kWrite | kCreate), 0u);
  EXPECT_EQ(Close(copyOfCopy), 0u);
  EXPECT_TRUE(Exists(LocalRoot() + L"\\later.key"));
}

// The host may hand back a context it has released, or any other pointer: the readers must not
// reach into it. Only a null context keeps its own answer where it has one.
TEST_F(ContextsTest, ReleasedAndForeignContextsAreRefused) {
  void* released = Register();
  void* copy = Duplicate(released);
  ASSERT_NE(copy, nullptr);
  void* unregistered = Register(ReaderKind::Hsm);
  ASSERT_EQ(Free(copy), 0u);
  ASSERT_EQ(Unregister(unregistered), 0u);
  ASSERT_EQ(Unregister(released), 0u);
  int local = 0;
  std::vector<unsigned char> garbage(256, 0xCC);

  const struct {
    const char* name;
    void* context;
  } contexts[] = {
      {"freed duplicate", copy},
      {"unregistered context", unregistered},
      {"released after its copy", released},
      {"pointer to something else", &local},
      {"heap block that was never a context", garbage.data()},
      {"null", nullptr},
  };
  const struct {
    uint32_t code;
    uint32_t withNull;  // the answer for a null context
  } codes[] = {
      {SUPSYS_FUN_CONTEXT_DUP, SUP_ERR_PARAM},     {SUPSYS_FUN_CONTEXT_FREE, 0},
      {SUPSYS_FUN_UNREGISTER, 0},                  {READER_FUN_LOCAL_MACHINE, SUP_ERR_PARAM},
      {READER_FUN_FOLDER_ENUM_OPEN, SUP_ERR_PARAM}, {READER_FUN_FOLDER_OPEN, SUP_ERR_PARAM},
      {READER_FUN_FOLDER_CLOSE, SUP_ERR_PARAM},    {READER_FUN_FOLDER_CLEAR, SUP_ERR_PARAM},
      {READER_FUN_OPEN, SUP_ERR_PARAM},            {READER_FUN_CLOSE, 0},
      {READER_FUN_UNLINK, SUP_ERR_PARAM},          {READER_FUN_READ, SUP_ERR_PARAM},
      {READER_FUN_WRITE, SUP_ERR_PARAM},           {READER_FUN_CHSIZE, SUP_ERR_PARAM},
      {READER_FUN_LENGTH, SUP_ERR_PARAM},
  };
  static const wchar_t kName[] = L"x";
  uint32_t mode = kRead | kWrite | kCreate;
  // fat12_context_find never dereferences a pointer outside the live set. Every non-null context
  // here gets SUP_ERR_PARAM, while a null context gets each code's own answer.
  for (const auto& c : contexts) {
    for (const auto& f : codes) {
      SCOPED_TRACE(std::string(c.name) + " / " + Narrow(host_function_name(f.code)));
      Record r = RecordFor(f.code);
      // The fields are filled with valid values, so a handler that got past the context check
      // would succeed. The context is then the only cause of the refusal.
      if (r.Has("name")) r.SetPointer("name", kName).Set("name_length", 1);
      if (r.Has("mode")) r.SetPointer("mode", &mode);
      if (r.Has("flags")) r.Set("flags", 0);
      if (r.Has("buffer")) r.SetPointer("buffer", kName).Set("length", 1);
      EXPECT_EQ(Call(f.code, c.context, r), c.context ? SUP_ERR_PARAM : f.withNull);
      if (f.code == SUPSYS_FUN_CONTEXT_DUP) {
        // A refused CONTEXT_DUP leaves the record's context field at its default.
        EXPECT_EQ(r.Get("context"), RecordFor(f.code).Get("context"));
      }
    }
  }
  // The name, the mode with the create flag set and the buffer would have created "x" if any
  // handler had run.
  EXPECT_FALSE(Exists(LocalRoot() + L"\\x")) << "nothing reached the disk";
  // The 0xCC block stays unchanged, which shows that nothing wrote through a foreign pointer.
  EXPECT_EQ(garbage, std::vector<unsigned char>(256, 0xCC));
}

// A context given back with its file still open must not leave the file locked.
TEST_F(ContextsTest, ReleasingAContextClosesItsFile) {
  const struct {
    const char* name;
    bool duplicate;
  } cases[] = {{"CONTEXT_FREE of a duplicate", true}, {"UNREGISTER", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* registered = Register();
    void* context = c.duplicate ? Duplicate(registered) : registered;
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(FolderOpen(context, L"held", kCreate), 0u);
    ASSERT_EQ(Open(context, L"held.key", kRead | kWrite | kCreate), 0u);
    ASSERT_EQ(Write(context, 0, "secret"), 0u);
    const std::wstring path = LocalRoot() + L"\\held\\held.key";
    // While the context holds the file open, Windows refuses the deletion.
    ASSERT_FALSE(DeleteFileW(path.c_str())) << "open files are locked against deletion";
    EXPECT_EQ(c.duplicate ? Free(context) : Unregister(context), 0u);
    // fat12_context_release closes the open file, so after CONTEXT_FREE or UNREGISTER the file and
    // its folder can be removed.
    EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
    EXPECT_TRUE(RemoveDirectoryW((LocalRoot() + L"\\held").c_str())) << GetLastError();
    if (c.duplicate) {
      EXPECT_EQ(Unregister(registered), 0u);
    }
  }
}

TEST_F(ContextsTest, ReleasingANullContextAnswersZero) {
  for (uint32_t code : {SUPSYS_FUN_UNREGISTER, SUPSYS_FUN_CONTEXT_FREE}) {
    SCOPED_TRACE(Narrow(host_function_name(code)));
    Record r = RecordFor(code);
    r.Set("record_size", 32);
    EXPECT_EQ(Call(code, nullptr, r), 0u);
    // A null context answers 0 and still sets the record size: 16 for UNREGISTER and 8 for
    // CONTEXT_FREE.
    EXPECT_EQ(r.RecordSize(), code == SUPSYS_FUN_UNREGISTER ? 16u : 8u);
  }
}

}  // namespace
}  // namespace filereader_test
