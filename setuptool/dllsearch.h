// The tool runs elevated: a library that it loads by name must not come from the current
// directory, which the user (or whoever placed files there) chose.
#pragma once

// Takes the current directory (and PATH) out of the process's library search, through
// SetDefaultDllDirectories where it exists, else through SetDllDirectoryW(L""), which removes
// the current directory only. False when neither is available.
bool RemoveCurrentDirectoryFromDllSearch();
