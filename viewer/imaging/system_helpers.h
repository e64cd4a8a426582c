// System helpers the whole viewer uses: folder and file tests and creation, the program's own
// folders, the temporary folder and files, and the operating-system generation tests. Paths
// are the system's Windows-style texts; they become native only when a file is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/types.h"
#include "viewer/foundation/date_time.h"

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
// The running program's file name with its extension.
std::wstring GetModuleFileNameOnly();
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

// A path from its parts and back (the drive's letter and ':', the folder ending in a
// separator, the name, the extension with its '.').
std::wstring MakePath(const std::wstring& drive, const std::wstring& folder,
                      const std::wstring& name, const std::wstring& extension);
void SplitPath(const std::wstring& path, std::wstring* drive, std::wstring* folder,
               std::wstring* name, std::wstring* extension);
// The whole file into the vector (emptied first); false, with the vector empty, for a null
// path, a file that cannot be opened or a short read.
bool ReadFileToVector(const wchar_t* path, std::vector<std::uint8_t>& bytes);
// The same into a new buffer the caller frees with delete[]; null arguments give false.
bool ReadFileToBuffer(const wchar_t* path, std::uint8_t** buffer, std::size_t* size);

// Date texts with the US English rules of ParseDateTime. ParseDateString: the text trimmed of
// tabs and blanks, up to its first remaining tab or blank, as a date only (a date of 0 counts as
// invalid). ParseTimeString: at most the first 8 characters, as a time of day only.
DateValue ParseDateString(const wchar_t* text);
DateValue ParseTimeString(const wchar_t* text);

// The number of processors the process may run on, read once (at the first call).
int GetKeptProcessorCount();
// Nothing when the kept count is 0; a count above it, or 0 or less, means all the processors
// the process had; a count equal to the current affinity's changes nothing; otherwise every
// thread of the process runs on the lowest `count` of those processors.
void TslSetProcessorUsage(int count);

// The user's local application-data folder as the shell reports it; empty when the shell
// cannot tell; "c:\Program Files\" when the shell library is not bound.
std::wstring GetLocalAppDataDir();
// The first case-insensitive occurrence of the pattern in the text, null when absent; the text
// itself for an empty pattern (and null for a null text).
const wchar_t* FindNoCase(const wchar_t* text, const wchar_t* pattern);
// x * pi / 180.
double DegreesToRadians(double x);
// The window has a framework object bound to it (a permanent one: this window system makes no
// thread-local maps).
bool IsKnownMfcWindow(plat::ui::Hwnd window);
