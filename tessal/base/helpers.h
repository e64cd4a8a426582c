// File, folder and machine helpers of the engine. Paths are wide, Windows-style ('\' or '/'
// separate; see platform/base/paths.h). Failures are answered by the result (false, 0, an
// empty text or all bits set); nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>

// The size of a file (0 for a directory); all bits set when it cannot be read.
std::uint64_t ZorGetFileSize(const wchar_t* path);

// Reads count bytes from offset in pieces of at most 65535 bytes, each at its own offset
// (the stream's position is not used), and stops at the first short piece (end of file) or
// failure. A failed piece traces "GetOverlappedResult() FAILED: %s\n" at level 1 in colour
// "a0". A null file or a count of 0 reads nothing. Returns the bytes read.
std::uint64_t ZorReadFileHugeEx(std::FILE* file, void* buffer, std::uint64_t count,
                                std::uint64_t offset = 0);

// True when the path exists and is not a directory.
bool ZorDoesFileExist(const wchar_t* path);

// Creates every missing folder of the path ('/' or '\' separated); true when all exist
// afterwards. A null or empty path gives false.
bool ZorCreateDirectory(const wchar_t* path);

// Called per file with (context, full path, zero-based index); false stops the listing.
using ZorDirFileCallback = bool (*)(void* context, const wchar_t* path, int index);
// The files (not folders) of a folder matching "*." + extension ("*" for all), in listing
// order (sorted by name). Each full path (folder, '\', name) is appended to files when given;
// the callback, when given, may stop the listing after the file it was called for. Returns
// the number of files counted.
int ZorGetDirFileList(const wchar_t* folder, const wchar_t* extension,
                      std::list<std::wstring>* files, void* context, ZorDirFileCallback callback);

// The absolute form of a path (at most 65534 characters); null gives "".
std::wstring TslFullPath(const wchar_t* path);
// Split and built as the C run time's wide path splitter and maker do.
void TslSplitPath(const std::wstring& path, std::wstring& drive, std::wstring& folder,
                  std::wstring& name, std::wstring& extension);
std::wstring TslMakePath(const std::wstring& drive, const std::wstring& folder,
                         const std::wstring& name, const std::wstring& extension);

// Records the module that holds the engine (its full path); null or empty forgets it.
void TslSetModulePath(const wchar_t* modulePath);
// Drive and folder, ending with '\', of the recorded module, else of the program.
std::wstring TslGetAppDirectory();
// TslFullPath of TslGetAppDirectory() + "..\src\UnitTesting\TestingData_CompLib\".
std::wstring TslDataSetDir();
// The engine's per-user data folder, ending with '\': plat::DataDir() + "\Plurant.3\ZOR",
// created with its parents when missing; when that fails, the program's folder +
// "Plurant.3\ZOR\" (not created).
std::wstring TslGetMainAppDataDir();

// True on the newer operating-system generation; always so on this platform.
bool TslIsNewerOSGeneration();

// Bits set in the low 32 bits of the system's and of the process's affinity mask.
int GetProcessorCount();
int GetProcessProcessorCount();

// rows x (columns x ceil(bitsAllocated / 8) x samplesPerPixel), each row rounded up to a
// multiple of 4 bytes when alignRows is true.
std::size_t UtilCalcUncompressedSize(std::size_t rows, std::size_t columns,
                                     std::size_t bitsAllocated, std::size_t samplesPerPixel,
                                     bool alignRows);
inline std::size_t GetImageByteSize(std::size_t rows, std::size_t columns, std::size_t bits,
                                    std::size_t samplesPerPixel, bool align) {
  return UtilCalcUncompressedSize(rows, columns, bits, samplesPerPixel, align);
}
