// Re-encoding of DICOM objects through the outside converter (DCMTK's dcmconv, in place of
// "Dcmconv.exe"), through temporary files in a private folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Converts the bytes in place: a Part 10 file (the "DICM" mark at offset 128) as it is, a plain
// dataset read as implicit little endian ("-f -ti"); the extra arguments (split at blanks) go
// between the input and the output names. On failure the bytes stay as they were.
bool DicomConvertBuffer(std::vector<std::uint8_t>& bytes, const std::wstring& extraArguments);
// Converts a file in place; newLength gets the new size (0 on failure).
bool DicomConvertFile(const std::filesystem::path& path, std::uint32_t& newLength,
                      const std::wstring& extraArguments);
// A new name "<process><thread><tick>.tmp" in the private conversion folder (0700), not yet
// used.
std::filesystem::path DicomMakeTempFileName();
// The converter: "dcmconv" beside the program, else the one on the PATH; empty when neither.
std::filesystem::path DicomConverterProgram();
