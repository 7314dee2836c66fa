// Container files on the token: the file object's bytes, access by protection level, reads,
// writes and size changes of the value, and the free-memory check.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "debuglogfile.h"
#include "storefixture.h"
#include "tesselstore.h"
#include "testfiles.h"
#include "xnstring.h"

namespace {

using store_test::FileObject;
using store_test::FolderObject;
using store_test::MakeContext;
using store_test::ObjectsNamed;
using store_test::SetFileName;
using tessel_test::DebugLogFile;

// Fills read buffers, so a byte written past the data read shows up.
constexpr unsigned char kMarker = 0xCC;
const std::string kContent = "Qc0ntent#9";  // 10 bytes

// Leaves freed pool chunks full of 0xEE, as chunks that held a key or a PIN would be: memory the
// store takes from the pool for a file must not show them.
void DirtyThePool() {
  // One chunk of each size from 1 to 64 is held at the same time, so each gets a separate chunk.
  // Allocations of these sizes that follow then receive dirty memory.
  std::vector<void*> chunks;
  for (size_t size = 1; size <= 64; ++size) {
    void* p = xnString_alloc(size);
    if (p == nullptr) continue;
    std::memset(p, 0xEE, size);
    chunks.push_back(p);
  }
  for (void* p : chunks) xnString_free(p);
}

// Each test starts with the container folder on the token and the file content registered as a
// secret.
class FileTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    emu().AddObject(slot_, FolderObject(L"box"));
    Secret(L"Qc0ntent#9");
  }
  store_test::ContextPtr Context(const wchar_t* file, const wchar_t* pin = nullptr) {
    return MakeContext(store_test::kSerialW, L"box", file, pin);
  }
  void AddFile(const wchar_t* file, const std::string& value, bool isPrivate) {
    ASSERT_NE(emu().AddObject(slot_, FileObject(L"box", file, value, isPrivate)), 0u);
  }
  // A fresh token holding the container and this public file alone.
  void ReplaceFile(const wchar_t* file, const std::string& value) {
    // Resets the emulator, so every case of a loop starts from the same single file and a fresh
    // call count.
    ResetEmulator();
    emu().AddObject(slot_, FolderObject(L"box"));
    AddFile(file, value, false);
  }
  std::vector<tokenemu::ObjectView> Files(const std::string& file) {
    // Finds file objects by the application and label the store writes. A name with Cyrillic
    // letters must come in code page 1251.
    return ObjectsNamed(slot_, "NordCrypt_box", "File_" + file);
  }
  std::string Value(const std::string& file) {
    const auto files = Files(file);
    // Exactly one object is expected; when none exists, the returned text makes the value
    // comparison fail visibly.
    EXPECT_EQ(files.size(), 1u) << file;
    return files.empty() ? std::string("(missing)") : files[0].value;
  }
};

TEST_F(FileTest, CreatedFileHasTheLayoutEveryTokenHolds) {
  const struct {
    const wchar_t* file;
    const wchar_t* pin;
    bool isPrivate;
  } cases[] = {{L"name.key", nullptr, false}, {L"primary.key", store_test::kUserPinW, true}};
  for (const auto& c : cases) {
    auto context = Context(c.file, c.pin);
    EXPECT_EQ(TesselOpenFile(context.get(), c.file, 1), TESSEL_OK) << testing::PrintToString(c.file);
    const auto files = Files(tessel_test::ToCp1251(c.file));
    ASSERT_EQ(files.size(), 1u) << testing::PrintToString(c.file);
    // Class 0 is a PKCS#11 data object, and the token flag marks it as kept on the token.
    EXPECT_EQ(files[0].objectClass, 0u);
    EXPECT_TRUE(files[0].token);
    EXPECT_EQ(files[0].isPrivate, c.isPrivate) << testing::PrintToString(c.file);
    EXPECT_EQ(files[0].application, "NordCrypt_box") << "no terminating zero";
    EXPECT_EQ(files[0].value, "");

    // The 99 would remain if the call left length unset.
    size_t length = 99;
    EXPECT_EQ(TesselGetFileSize(context.get(), &length), TESSEL_OK);
    EXPECT_EQ(length, 0u);
    unsigned char buffer[4];
    size_t readed = 99;
    // A read from a zero-length file fails and reports zero bytes.
    EXPECT_EQ(TesselReadFromFile(context.get(), buffer, 0, sizeof(buffer), &readed), TESSEL_FAILURE);
    EXPECT_EQ(readed, 0u);
  }
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselOpenFile:  ok, file create successfully!"));
  EXPECT_TRUE(
      DebugLogFile::Contains(L" TesselOpenFile: start to open file: \"TS00000000000001\", \"box\", \"name.key\""));
}

TEST_F(FileTest, FileOutsideAnyContainer) {
  // With no container, the application is the bare prefix.
  auto context = MakeContext(store_test::kSerialW, nullptr, L"name.key");
  EXPECT_EQ(TesselOpenFile(context.get(), L"name.key", 1), TESSEL_OK);
  EXPECT_EQ(ObjectsNamed(slot_, "NordCrypt_", "File_name.key").size(), 1u);
}

TEST_F(FileTest, OpeningFindsOrCreatesButNeverDuplicates) {
  AddFile(L"name.key", kContent, false);
  const struct {
    const char* name;
    const wchar_t* file;
    int32_t create;
    int32_t result;
    size_t objects;
  } cases[] = {
      {"present, open", L"name.key", 0, TESSEL_OK, 1},
      {"present, create", L"name.key", 1, TESSEL_OK, 1},
      {"missing, open", L"header.key", 0, TESSEL_FILE_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    // No file name in the context: TesselOpenFile must not store the name it opened.
    auto context = Context(nullptr);
    EXPECT_EQ(TesselOpenFile(context.get(), c.file, c.create), c.result) << c.name;
    EXPECT_EQ(Files(tessel_test::ToCp1251(c.file)).size(), c.objects) << c.name;
    EXPECT_EQ(context->FileName, nullptr) << c.name;
  }
  // No case creates an object: the present file is reused, and the missing one is not created when
  // create is 0.
  EXPECT_EQ(Calls("C_CreateObject"), 0u);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselOpenFile:  warning ... we want to create but file is already exist"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselOpenFile:  Объект не найден!\n"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselOpenFile:  Ошибка, файл отсутствует, а мы хотим его просто открыть!"));
}

using FileOperation = std::function<int32_t(TesselContext*)>;

struct NamedOperation {
  const char* name;
  FileOperation run;
};

// The six operations, run in this order, with the last one deleting the file. The buffer and count
// are static, so the lambdas need not capture them; their contents are never checked.
std::vector<NamedOperation> EveryOperation(const wchar_t* file) {
  static unsigned char buffer[64];
  static size_t number = 0;
  return {
      {"open", [file](TesselContext* c) { return TesselOpenFile(c, file, 1); }},
      {"get size", [](TesselContext* c) { return TesselGetFileSize(c, &number); }},
      {"read", [](TesselContext* c) { return TesselReadFromFile(c, buffer, 0, 4, &number); }},
      {"write", [](TesselContext* c) { return TesselWriteToFile(c, "abcd", 2, 4); }},
      {"set size", [](TesselContext* c) { return TesselSetFileSize(c, 4); }},
      {"delete", [file](TesselContext* c) { return TesselClearFile(c, file); }},
  };
}

TEST_F(FileTest, PrivateFileWithoutAPinIsRefusedByEveryOperation) {
  AddFile(L"primary.key", kContent, true);
  for (const auto& op : EveryOperation(L"primary.key")) {
    boxes_.Clear();
    auto context = Context(L"primary.key");
    // Every operation gives the 12.9 box once and leaves no session open.
    EXPECT_EQ(op.run(context.get()), TESSEL_NO_PIN) << op.name;
    EXPECT_EQ(boxes_.Count(L"Отсутствует пин-код для токена!", L"Ошибка 12.9"), 1u) << op.name;
    EXPECT_EQ(emu().OpenSessionCount(), 0u) << op.name;
  }
  // Refusals come before any login or change on the token.
  EXPECT_EQ(Calls("C_Login") + Calls("C_SetAttributeValue") + Calls("C_DestroyObject") + Calls("C_CreateObject"), 0u);
  EXPECT_EQ(Value("primary.key"), kContent);
}

// Public memory is reached without a login only while no PIN is cached; with one cached, every
// access presents it.
TEST_F(FileTest, PublicFileIsReachedWithALoginOnlyWhenAPinIsCached) {
  const struct {
    const char* name;
    const wchar_t* pin;
    bool loggedIn;
  } cases[] = {{"no PIN", nullptr, false}, {"PIN cached", store_test::kUserPinW, true}};
  for (const auto& c : cases) {
    // The journal is cleared, so C_Login is counted for this case alone.
    emu().ClearJournal();
    // The file is added again because the previous round deleted it.
    AddFile(L"name.key", kContent, false);
    size_t operations = 0;
    for (const auto& op : EveryOperation(L"name.key")) {
      auto context = Context(L"name.key", c.pin);
      EXPECT_EQ(op.run(context.get()), TESSEL_OK) << c.name << ", " << op.name;
      EXPECT_EQ(context->LoggedIn, c.loggedIn ? 1 : 0) << c.name << ", " << op.name;
      EXPECT_EQ(emu().OpenSessionCount(), 0u) << c.name << ", " << op.name;
      ++operations;
    }
    // With a cached PIN, each of the six operations logs in once; without one, none does.
    EXPECT_EQ(Calls("C_Login"), c.loggedIn ? operations : 0u) << c.name;
    EXPECT_TRUE(Files("name.key").empty()) << c.name << ": the last operation deletes the file";
  }
}

TEST_F(FileTest, MissingFileFailsEveryOperationButOpen) {
  for (const auto& op : EveryOperation(L"name.key")) {
    if (std::string(op.name) == "open") continue;
    auto context = Context(L"name.key");
    EXPECT_EQ(op.run(context.get()), TESSEL_FAILURE) << op.name;
  }
  // The five operations other than open each log the not-found error once.
  EXPECT_EQ(DebugLogFile::Count(L"Ошибка, объект не найден!"), 5u);
}

TEST_F(FileTest, ReadsAreAnsweredFromTheValueUpToItsEnd) {
  AddFile(L"name.key", kContent, false);
  // A read across the end is cut short: offset 8 and size 4 on the 10 bytes give 2 bytes, "#9".
  // Offsets 10 and 11 fail with nothing read.
  const struct {
    const char* name;
    size_t offset;
    size_t size;
    int32_t result;
    size_t readed;
  } cases[] = {
      {"start", 0, 4, TESSEL_OK, 4},         {"whole file", 0, 10, TESSEL_OK, 10},
      {"across the end", 8, 4, TESSEL_OK, 2}, {"at the end", 10, 1, TESSEL_FAILURE, 0},
      {"past the end", 11, 1, TESSEL_FAILURE, 0},
  };
  for (const auto& c : cases) {
    auto context = Context(L"name.key");
    unsigned char buffer[32];
    std::memset(buffer, kMarker, sizeof(buffer));
    size_t readed = 99;
    EXPECT_EQ(TesselReadFromFile(context.get(), buffer, c.offset, c.size, &readed), c.result) << c.name;
    EXPECT_EQ(readed, c.readed) << c.name;
    // Failing cases read 0 bytes, so the substring is empty; the offset is clamped only to keep
    // substr in range.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), c.readed), kContent.substr(c.offset < 10 ? c.offset : 0, c.readed))
        << c.name;
    EXPECT_EQ(buffer[c.readed], kMarker) << c.name << ": written past the bytes read";
  }
  // Reads never write to the token.
  EXPECT_EQ(Calls("C_SetAttributeValue"), 0u);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselReadFromFile: read error or warning!?\n"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselReadFromFile: prmReaded: 2"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselReadFromFile: error, wrong position parameters!"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselReadFromFile: Input: FoundDataObject->DataLength: 10\n"));
}

TEST_F(FileTest, WritesNeverShortenAndGapsAreZero) {
  // Writing 2 bytes at 13 into 10 bytes leaves a 3-byte gap of zeros and gives 15 bytes, the
  // NewFileSize logged below.
  const struct {
    const char* name;
    size_t offset;
    std::string data;
    std::string expected;
  } cases[] = {
      {"over the start", 0, "xy", "xy0ntent#9"},
      {"over the end", 8, "xyz", "Qc0ntentxyz"},
      {"right at the end", 10, "k", "Qc0ntent#9k"},
      {"past the end", 13, "xy", std::string("Qc0ntent#9\0\0\0xy", 15)},
  };
  for (const auto& c : cases) {
    ReplaceFile(L"name.key", kContent);
    auto context = Context(L"name.key");
    // The gap must read as zeros, not the 0xEE left in pool chunks.
    DirtyThePool();
    EXPECT_EQ(TesselWriteToFile(context.get(), c.data.data(), c.offset, c.data.size()), TESSEL_OK) << c.name;
    EXPECT_EQ(Value("name.key"), c.expected) << c.name;
  }
  // 2 is the byte count of the first case.
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselWriteToFile: Input: Writed: 2"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselWriteToFile: Input: NewFileSize: 15"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselWriteToFile: write to File Successfully!"));
}

TEST_F(FileTest, SizeChangesKeepTheFirstBytesAndGrowWithZeros) {
  // An unchanged size writes nothing, and every real change is exactly one C_SetAttributeValue.
  const struct {
    const char* name;
    size_t size;
    std::string expected;
    size_t writes;
  } cases[] = {
      {"unchanged", 10, kContent, 0},
      {"shrink", 4, "Qc0n", 1},
      {"empty", 0, "", 1},
      {"grow", 13, kContent + std::string(3, '\0'), 1},
  };
  for (const auto& c : cases) {
    ReplaceFile(L"name.key", kContent);
    auto context = Context(L"name.key");
    DirtyThePool();
    EXPECT_EQ(TesselSetFileSize(context.get(), c.size), TESSEL_OK) << c.name;
    EXPECT_EQ(Value("name.key"), c.expected) << c.name;
    // Even the emptied file keeps its value attribute.
    EXPECT_EQ(Files("name.key")[0].hasValue, true) << c.name;
    EXPECT_EQ(Calls("C_SetAttributeValue"), c.writes) << c.name;
  }
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselSetFileSize: size is not nedeed for change!"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselSetFileSize: File size change Successfully!"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselSetFileSize: Input: prmFileSize: 13"));
}

// File and container names must reach the token and come back unchanged; one that code page
// 1251 cannot hold is refused by every file operation before the tokens are listed.
TEST_F(FileTest, NamesOutsideCodePage1251AreRefusedBeforeAnyListing) {
  // The file's name uses only '?'. A name that code page 1251 cannot hold, converted one character
  // to one '?', would find this file, so reaching it would show up in its value.
  AddFile(L"x?.key", kContent, false);
  const size_t objects = emu().Objects(slot_).size();
  const struct {
    const char* name;
    const wchar_t* folder;
    const wchar_t* file;
  } cases[] = {
      {"file name", L"box", L"x\u2713.key"},
      {"container name", L"b\u00F6x", L"x?.key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = MakeContext(store_test::kSerialW, c.folder, c.file, store_test::kUserPinW);
    char buffer[4] = {};
    size_t length = 99;
    size_t read = 99;
    EXPECT_EQ(TesselOpenFile(context.get(), c.file, 0), TESSEL_FAILURE);
    EXPECT_EQ(TesselOpenFile(context.get(), c.file, 1), TESSEL_FAILURE);
    EXPECT_EQ(TesselSetFileSize(context.get(), 2), TESSEL_FAILURE);
    EXPECT_EQ(TesselGetFileSize(context.get(), &length), TESSEL_FAILURE);
    EXPECT_EQ(TesselWriteToFile(context.get(), "ab", 0, 2), TESSEL_FAILURE);
    EXPECT_EQ(TesselReadFromFile(context.get(), buffer, 0, 4, &read), TESSEL_FAILURE);
    EXPECT_EQ(TesselClearFile(context.get(), c.file), TESSEL_FAILURE);
    // Refused calls leave their output parameters untouched.
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(read, 99u);
  }
  // Every refusal comes before the tokens are listed.
  EXPECT_EQ(Calls("C_GetSlotList"), 0u);
  EXPECT_EQ(emu().Objects(slot_).size(), objects) << "nothing created or deleted";
  EXPECT_EQ(Value("x?.key"), kContent);
  // A refused name shows no message box.
  EXPECT_TRUE(boxes_.Boxes().empty());
}

// A growth may take exactly the free memory of the file's memory; one byte more is refused
// with the box of that memory before anything changes.
TEST_F(FileTest, GrowthIsCheckedAgainstTheFreeMemoryOfTheFilesMemory) {
  const struct {
    const wchar_t* file;
    const wchar_t* pin;
    bool isPrivate;
    const wchar_t* text;
    const wchar_t* caption;
  } cases[] = {
      {L"name.key", nullptr, false, L"Не хватает места в открытой памяти токена!", L"Ошибка 10.2"},
      {L"primary.key", store_test::kUserPinW, true, L"Не хватает места в закрытой памяти токена!", L"Ошибка 10.3"},
  };
  for (const auto& c : cases) {
    boxes_.Clear();
    AddFile(c.file, kContent, c.isPrivate);
    const std::string file = tessel_test::ToCp1251(c.file);
    uint32_t freePublic = 0, freePrivate = 0;
    // Free memory is read for both public and private memory; the case's privacy picks which limit
    // applies.
    ASSERT_TRUE(emu().FreeMemory(slot_, &freePublic, &freePrivate));
    const size_t available = c.isPrivate ? freePrivate : freePublic;
    auto context = Context(c.file, c.pin);

    // One byte over the free memory is refused with one box, and the content stays as it was.
    EXPECT_EQ(TesselSetFileSize(context.get(), kContent.size() + available + 1), TESSEL_FILE_TOO_LONG)
        << testing::PrintToString(c.file);
    EXPECT_EQ(boxes_.Count(c.text, c.caption), 1u) << testing::PrintToString(c.file);
    EXPECT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(Value(file), kContent);
    EXPECT_EQ(emu().OpenSessionCount(), 0u);

    // Exactly the free memory fits, and no further box appears.
    EXPECT_EQ(TesselSetFileSize(context.get(), kContent.size() + available), TESSEL_OK)
        << testing::PrintToString(c.file);
    EXPECT_EQ(Value(file).size(), kContent.size() + available);
    EXPECT_EQ(boxes_.Boxes().size(), 1u);
  }
}

// Lengths reach the token as 32-bit numbers: anything longer is refused before any work.
TEST_F(FileTest, SizesBeyondThirtyTwoBitsAreRefusedUpFront) {
  AddFile(L"name.key", kContent, false);
  auto context = Context(L"name.key");
  unsigned char buffer[4];
  size_t readed = 0;
  // Null data, a null buffer, zero lengths and a null count are refused as well. 0xFFFFFFFF plus 1
  // needs 33 bits, and SIZE_MAX plus 2 wraps to 1.
  const struct {
    const char* name;
    std::function<int32_t()> run;
  } cases[] = {
      {"write without data", [&] { return TesselWriteToFile(context.get(), nullptr, 0, 4); }},
      {"write of no bytes", [&] { return TesselWriteToFile(context.get(), "x", 0, 0); }},
      {"write ending past 4 GiB", [&] { return TesselWriteToFile(context.get(), "x", 0xFFFFFFFFu, 1); }},
      {"write with a wrapping end", [&] { return TesselWriteToFile(context.get(), "x", SIZE_MAX, 2); }},
      {"read without buffer", [&] { return TesselReadFromFile(context.get(), nullptr, 0, 4, &readed); }},
      {"read of no bytes", [&] { return TesselReadFromFile(context.get(), buffer, 0, 0, &readed); }},
      {"read without count", [&] { return TesselReadFromFile(context.get(), buffer, 0, 4, nullptr); }},
#ifdef _WIN64
      {"size of 4 GiB", [&] { return TesselSetFileSize(context.get(), 0x100000000ull); }},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), TESSEL_FAILURE) << c.name;
  // Nothing was listed, so no call got past the parameter checks.
  EXPECT_EQ(Calls("C_GetSlotList"), 0u);
  EXPECT_EQ(Value("name.key"), kContent);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselWriteToFile: Bad file position parameters"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselReadFromFile: Bad file position parameters"));
}

TEST_F(FileTest, FailedWriteLeavesTheTokensValue) {
  AddFile(L"name.key", kContent, false);
  // The failure code 0x31 is logged in decimal as 49.
  emu().SetFault(tokenemu::Fault::SetAttributeFails, 0x31);
  auto context = Context(L"name.key");
  EXPECT_EQ(TesselWriteToFile(context.get(), "xy", 0, 2), TESSEL_FAILURE);
  EXPECT_EQ(TesselSetFileSize(context.get(), 2), TESSEL_FAILURE);
  EXPECT_EQ(Value("name.key"), kContent);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselWriteToFile: Couldn't write to file"));
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselSetFileSize: Couldn't change file size: 49"));
}

TEST_F(FileTest, FirstObjectWhosePrivacyFitsTheNameIsTheFile) {
  AddFile(L"name.key", "first", false);
  AddFile(L"name.key", "second", false);
  AddFile(L"primary.key", "stored public", false);
  auto context = Context(L"name.key", store_test::kUserPinW);
  unsigned char buffer[16];
  size_t readed = 0;
  // The first of the two public name.key objects is the file.
  ASSERT_EQ(TesselReadFromFile(context.get(), buffer, 0, sizeof(buffer), &readed), TESSEL_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), readed), "first");

  // A private name finds only a private object: the public one is not the file.
  SetFileName(context.get(), L"primary.key");
  EXPECT_EQ(TesselReadFromFile(context.get(), buffer, 0, sizeof(buffer), &readed), TESSEL_FAILURE);
  // Creating adds a private primary.key beside the public one, which did not count as the file.
  EXPECT_EQ(TesselOpenFile(context.get(), L"primary.key", 1), TESSEL_OK);
  const auto files = Files("primary.key");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_FALSE(files[0].isPrivate);
  EXPECT_TRUE(files[1].isPrivate);
}

TEST_F(FileTest, DeletionRemovesTheFileObjectOnly) {
  AddFile(L"name.key", kContent, false);
  AddFile(L"header.key", "header", false);
  auto context = Context(L"header.key");
  // Deleting another file leaves the context's own file name in place.
  EXPECT_EQ(TesselClearFile(context.get(), L"name.key"), TESSEL_OK);
  EXPECT_TRUE(Files("name.key").empty());
  EXPECT_EQ(Files("header.key").size(), 1u);
  EXPECT_EQ(std::wstring(context->FileName), L"header.key");
  EXPECT_EQ(TesselClearFile(context.get(), L"name.key"), TESSEL_FAILURE);
  EXPECT_TRUE(DebugLogFile::Contains(L" TesselClearFile: file is deleted Successfully!"));
  // Only the folder and header.key remain.
  EXPECT_EQ(emu().Objects(slot_).size(), 2u);
}

}  // namespace
