// The install page, first tab of the main dialog: reports whether the host NordCrypt CSP is
// there (per registry view), whether the reader's files and the host's registry entries for
// it are in place, and installs or removes them.
//
// Every finding and every action is one line of the status text; failures are counted in two
// counters (file errors and other errors), and an install or a removal ends with one message
// box that tells the outcome. The 32-bit registry view is always checked, the 64-bit view only
// on 64-bit Windows.
#pragma once

#include <cstdint>

#include "dlg/controls.h"
#include "dlg/dialog.h"
#include "registerkey.h"
#include "resource.h"
#include "wstring.h"

class CTesselInstDlg : public dlg::Dialog {
 public:
  enum { IDD = IDD_TESSELINSTDLG };

  explicit CTesselInstDlg(dlg::Dialog* parent = nullptr);

  // The buttons "Установить" and "Удалить"; the main dialog calls them in automatic mode.
  bool OnBnClickedInstall();
  bool OnBnClickedRemove();
  // One complete check: execute 1 makes changes (install 1 installs, any other value removes)
  // and ends with the result box; any other value only reports. Always true.
  bool CheckRegisterInfo(uint8_t execute, uint8_t install);
  // True on 64-bit Windows (the tool's 32-bit process runs under WOW64); asked anew each time.
  bool IsWin64();
  // The host's version in one view (prmKeyType 1: 32-bit, 2: 64-bit); always 0.
  int32_t CheckNordCryptVersion(int32_t prmKeyType);
  // The support library, the host's architecture, the plug-in file and the vendor library of
  // one view; always 0.
  int32_t CheckDllFilesEx(uint8_t execute, uint8_t install, int32_t prmKeyType);
  // The host's registry entries for the reader in one view; each always 0.
  int32_t CheckNordCryptAppPath(uint8_t execute, uint8_t install, int32_t prmKeyType);
  int32_t CheckNordCryptKeyCarriers(uint8_t execute, uint8_t install, int32_t prmKeyType);
  int32_t CheckNordCryptKeyDevices(uint8_t execute, uint8_t install, int32_t prmKeyType);
  // Appends one line to the status text; a line that begins with a tab continues the last one.
  void AddText(const wchar_t* text);

  WString NordCryptVersionX86;
  WString NordCryptVersionX64;
  int32_t NordCryptCodeX86 = 0;
  int32_t NordCryptCodeX64 = 0;
  // The installed plug-in's full path per view, as the last CheckDllFilesEx found it.
  WString ReaderDllFileNameToX86;
  WString ReaderDllFileNameToX64;
  int32_t ErrorCount = 0;
  int32_t FileErrorCount = 0;
  HICON Icon;
  dlg::Control StatusText;
  dlg::Control InstallButton;
  dlg::Control RemoveButton;
  // Where the files to install come from: the tool's own folder (not the current directory,
  // which whoever started the elevated tool chose). No trailing backslash.
  WString PackageFolder;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  const dlg::MessageMap& GetMessageMap() const override;

 private:
  enum class Mode { Report, Install, Remove };
  // One file that the page places (a new copy takes the installed one's place by name): its
  // report lines name it "драйвер ..." / "драйвера ...".
  struct FileStep {
    WString target;      // full path of the installed file
    WString sourceName;  // file name in the package
    WString arch;        // "(x86)", "(x64)" or empty
    const wchar_t* nominative;
    const wchar_t* genitive;
  };
  enum class ValueState { Present, Written, Failed };

  void OnBnClickedExit();
  void OnPaint();
  HICON OnQueryDragIcon();

  static Mode ModeOf(uint8_t execute, uint8_t install);
  WString SupportLibraryPath(int32_t prmKeyType);
  void CheckFile(const FileStep& step, Mode mode, bool x64Pass);
  // A value that the entry needs, written into the open key when it is missing; a value that
  // is there is left as it is.
  static ValueState EnsureString(RegisterKeyClass& key, const wchar_t* name, const wchar_t* text);
  static ValueState EnsureDword(RegisterKeyClass& key, const wchar_t* name, uint32_t number);
};
