/*
 * Passes a DICOM object through an outside command-line converter by way of two files in a private
 * folder. The file function reads its file, sends the bytes through the buffer function and writes
 * the result over the same path. The buffer function stores its input under a free name, runs the
 * converter with the output going to that name plus ".1", and reads the output back. Failures,
 * exceptions included, come back as false.
 */
#include "viewer/model/dicom_convert.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/env.h"
#include "platform/base/folders.h"
#include "platform/base/format.h"
#include "platform/base/sysinfo.h"
#include "platform/base/text.h"
#include "platform/ipc/process.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/app_state.h"
#include "viewer/foundation/exceptions.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned int IDS_UTILITY_NOT_FOUND = 31011;
constexpr const wchar_t* kConverterName = L"Dcmconv.exe";

std::wstring NotFoundText() {
  return plat::Format(CTransEngine::GetInstance()->LoadString(IDS_UTILITY_NOT_FOUND).c_str(),
                      kConverterName);
}

fs::path ConvertFolder() {
  const fs::path dir = plat::RuntimeDir() / "dicomconv";
  plat::EnsurePrivateDir(dir);
  return dir;
}

// Creates the file only when it does not exist yet.
bool CreateExclusive(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // The "x" mode makes the open fail when the name exists, so the check and the creation are one
  // step.
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close stands first so that it runs even after a short write; it also flushes, so an error
  // there counts as failure.
  return std::fclose(f) == 0 && ok;
}

bool ReadAll(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Both temporary files go on every path out of a conversion.
struct STempFiles {
  fs::path input;
  fs::path output;
  // The error_code form keeps remove from throwing file system errors out of the destructor; an
  // output that was never made is no error.
  ~STempFiles() {
    std::error_code ignored;
    if (!input.empty()) fs::remove(input, ignored);
    if (!output.empty()) fs::remove(output, ignored);
  }
};

// Runs of blanks count as one separator, so "a  b" gives "a" and "b"; quotes have no meaning, so
// no argument can contain a blank.
std::vector<std::wstring> SplitArguments(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::wistringstream in(text);
  for (std::wstring a; in >> a;) out.push_back(a);
  return out;
}

}  // namespace

fs::path DicomMakeTempFileName() {
  const fs::path dir = ConvertFolder();
  for (unsigned attempt = 0;; ++attempt) {
    // The numbers are joined without separators, so 12, 3, 4 and 1, 23, 4 both give "1234"; the
    // check below and the "_1", "_2" suffixes settle such clashes. The ".1" name must be free too,
    // as the converter's output goes there.
    std::wstring name =
        plat::Format(L"%d%d%d", plat::ProcessId(), static_cast<int>(plat::ThreadId()),
                     static_cast<int>(plat::TickCount()));
    if (attempt) name += L"_" + std::to_wstring(attempt);
    const fs::path path = dir / (plat::WideToUtf8(name) + ".tmp");
    std::error_code ec;
    if (!fs::exists(path, ec) && !fs::exists(fs::path(path.string() + ".1"), ec)) return path;
  }
}

fs::path DicomConverterProgram() {
  const fs::path beside = plat::ProgramDir() / "dcmconv";
  std::error_code ec;
  if (fs::exists(beside, ec)) return beside;
  std::string path;
  if (!plat::GetEnv("PATH", path)) return {};
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / "dcmconv";
    if (fs::exists(candidate, ec) && !fs::is_directory(candidate, ec)) return candidate;
  }
  return {};
}

bool DicomConvertBuffer(std::vector<std::uint8_t>& bytes, const std::wstring& extraArguments) {
  try {
    if (bytes.empty()) return false;
    const bool part10 = bytes.size() >= 132 && bytes[128] == 'D' && bytes[129] == 'I' &&
                        bytes[130] == 'C' && bytes[131] == 'M';
    STempFiles temp;
    const fs::path input = DicomMakeTempFileName();
    const fs::path output = fs::path(input.string() + ".1");
    if (!CreateExclusive(input, bytes)) {
      plat::DebugOutput(plat::Format(L"Failed to create temp file %s for DICOM conversion\n",
                                     input.wstring().c_str()));
      return false;
    }
    // The guard learns the names only after the creation succeeded; set earlier, it would delete a
    // file that already stood under that name.
    temp.input = input;
    temp.output = output;
    const fs::path program = DicomConverterProgram();
    if (program.empty()) {
      CReportError report;
      report.Error(0);
      report.ShowWarning(L"%s", NotFoundText().c_str());
      return false;
    }
    plat::ProcessStart start;
    start.program = program;
    if (!part10) start.args = {L"-f", L"-ti"};
    start.args.push_back(input.wstring());
    for (const std::wstring& a : SplitArguments(extraArguments)) start.args.push_back(a);
    start.args.push_back(output.wstring());
    std::wstring command = L"\"" + program.wstring() + L"\"";
    for (const std::wstring& a : start.args) command += L" " + a;
    plat::DebugOutput(L"Executing: " + command + L"\n");
    plat::Process process;
    // Starting at 1 sends a process that could not be started into the same failure branch as a
    // converter that reports an error.
    DWORD code = 1;
    if (process.Start(start) == ERROR_SUCCESS) {
      while (process.Wait(100) == WAIT_TIMEOUT) {
      }
      process.GetExitCode(&code);
    }
    if (code != 0) {
      plat::DebugOutput(NotFoundText() + L"\n");
      return false;
    }
    std::vector<std::uint8_t> converted;
    if (!ReadAll(output, converted) || converted.empty()) return false;
    // The caller's bytes go only now that the output is read.
    bytes.swap(converted);
    return true;
  } catch (...) {
    return false;
  }
}

bool DicomConvertFile(const fs::path& path, std::uint32_t& newLength,
                      const std::wstring& extraArguments) {
  newLength = 0;
  try {
    std::vector<std::uint8_t> bytes;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A read shorter than the size taken beforehand is refused, since the file would otherwise be
    // overwritten with a conversion of only part of it.
    if (ec || size == 0 || !ReadAll(path, bytes) || bytes.size() < size) return false;
    if (!DicomConvertBuffer(bytes, extraArguments) || bytes.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // The flush pushes buffered bytes out so that a write error shows here, before the new length
    // is reported.
    if (!out.flush()) {
      plat::DebugOutput(plat::Format(L"Error writing %d bytes to file %s: %s\n",
                                     static_cast<int>(bytes.size()), path.wstring().c_str(),
                                     L"write failed"));
      return false;
    }
    newLength = static_cast<std::uint32_t>(bytes.size());
    return true;
  } catch (...) {
    return false;
  }
}
