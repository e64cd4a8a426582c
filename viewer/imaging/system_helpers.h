// System helpers the whole viewer uses: folder and file tests and creation, the program's own
// folders, the temporary folder and files, and the operating-system generation tests. Paths
// are the system's Windows-style texts; they become native only when a file is opened.
#pragma once

#include <string>

bool ZorDoesDirExist(const std::wstring& path);
bool ZorDoesFileExist(const std::wstring& path);
// Creates every missing folder along the path, its last part included; false at the first
// that cannot be made.
bool CreateDirectoryTree(const std::wstring& path);
// Deletes the folder's files (with recursive, its sub-folders too) and, when asked, the
// folder itself; the first failure ends with false unless continueOnError is set.
bool DeleteFolderFiles(const std::wstring& path, bool recursive, bool removeFolder,
                       bool continueOnError);
// Drive and folder of the running program, ending in '\'.
std::wstring GetModuleFolder();
// The 32-bit program-files folder, ending in '\': on this platform the folder "Program Files"
// in the per-user data folder, so installs never need administrator rights.
std::wstring GetProgramFilesX86Dir();
// The temporary folder, ending in '\': a private (0700) folder of the user's, never a folder
// other users can write into.
std::wstring TslGetTempPath();
// A new, empty file in the temporary folder with the prefix "tmp"; empty on failure.
std::wstring GetTempFileName();
// The newer operating-system generation: always, unless the switch ZOR_FAKE_XP holds a
// positive number (read once).
bool IsWindowsVistaOrLater();
bool IsVistaWorkstation();
// A 32-bit process on a 64-bit system: never here.
bool TslIsWow64();
