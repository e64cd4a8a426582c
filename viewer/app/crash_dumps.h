// Crash records of the viewer: their names ("<program>_YYYYMMDD_HHMMSS_<pid>.dmp", UTC, the
// year blank-padded to four places), their folder (plat::DataDir()/dumps, 0700) and the
// tidy-up at start-up that keeps the nine newest. The record of an exception that nothing
// handles is written by the std::terminate handler. Records of fatal signals need the crash
// writer of the platform's media layer, which is not built yet.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

// The name of a record for the program, a UTC time and a process id.
std::string CrashDumpFileName(const std::string& program, std::time_t utc, std::uint32_t pid);
// True when the name is a record name of the program.
bool IsCrashDumpFileName(const std::string& program, const std::string& name);
std::filesystem::path CrashDumpFolder();

// Keeps the nine newest records of the program in the folder (by last write time) and deletes
// the others; directories and files of other names are left alone. False when the folder holds
// no record.
bool UpdateDumpFilesInFolder(const std::filesystem::path& folder, const std::string& program);

// Installs the terminate handler that writes a record into the folder and then aborts.
void InstallCrashHandlers(const std::filesystem::path& folder, const std::string& program);
