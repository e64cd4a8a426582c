/*
 * Builds an image package in one pass. The two public make methods choose where pixels come from
 * and hand over to Make, which resolves the paths, resets the run's counters and lists, and calls
 * Pack. Pack copies the study and layout files, then sends image after image through ReadImageFile
 * and CleanPixelValues into the package. Log opens its file at the first message, at a path
 * SetPaths may have filled in, so the paths have to be known before anything is logged. The log
 * file and its path outlive a run; counters and file lists belong to the last one.
 */
#include "viewer/model/ipd_maker.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/profile.h"
#include "platform/base/text.h"
#include "tessal/payloads/ipd_file.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"

namespace fs = std::filesystem;

namespace {

// Log compares these for equality, so a level is one of the three and not a combination of them.
constexpr int kError = 1, kWarning = 2, kInfo = 4;

// The texts fetched here serve as format strings, so the number and types of the arguments at a
// call have to match the stored text.
std::wstring Text(unsigned int id) { return CTransEngine::GetInstance()->LoadString(id); }

// Case counts here. The size test comes first because the subtraction would wrap round for a tail
// longer than the text.
bool EndsWith(const std::wstring& s, const std::wstring& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Blank text gives an empty string. For "  a b\t" the first kept index is 2 and the last is 4, so
// 4 - 2 + 1 = 3 characters remain and inner blanks stay.
std::wstring Trim(const std::wstring& s) {
  const auto b = s.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos) return L"";
  return s.substr(b, s.find_last_not_of(L" \t\r\n") - b + 1);
}

// Normalising works on the text alone: "." and ".." are folded without a look at the disk, so an
// output that does not exist yet is accepted and links stay unresolved.
std::wstring Full(const std::wstring& path) {
  std::error_code ec;
  const fs::path full = fs::absolute(fs::path(plat::NativePath(path)), ec);
  if (ec) throw std::invalid_argument("image package path");
  return plat::FromNativePath(full.lexically_normal().string());
}

// The folder (ending in "/") and the name of a path.
void Split(const std::wstring& path, std::wstring* folder, std::wstring* name) {
  // Either slash ends the folder: "/in/a.std" gives "/in/" and "a.std". Without a slash the folder
  // is empty and the whole text is the name.
  const std::size_t slash = path.find_last_of(L"/\\");
  *folder = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  *name = slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// "Clear attributes": a normal file the owner may write.
void MakeNormal(const std::wstring& path) {
  // Failure is ignored on purpose of the call's shape: the two owner bits are added to those
  // present, and a file that is missing simply stays missing.
  std::error_code ec;
  fs::permissions(plat::NativePath(path), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::add, ec);
}

// The range test sees the value before masking. With 16 bits, largest 1000 and mask 0x0FFF, 1050
// lies within the 10 % margin and becomes 1000, while 5000 (0x1388) lies beyond it and is masked
// to 0x388, which is 904.
template <typename T>
void CleanValues(T* values, std::size_t count, T mask, std::int64_t smallest, std::int64_t largest) {
  // The margin is computed in floating point and cut to a whole number: a largest of 4095 gives
  // 4504.5 and so 4504.
  const auto threshold = static_cast<T>(static_cast<std::int64_t>(static_cast<double>(largest) * 1.1));
  const auto low = static_cast<T>(smallest), high = static_cast<T>(largest);
  for (std::size_t i = 0; i < count; ++i) {
    T v = values[i];
    if (v > high)
      v = v <= threshold ? high : static_cast<T>(v & mask);
    else if (v < low)
      v = low;
    else
      v = static_cast<T>(v & mask);
    values[i] = v;
  }
}

}  // namespace

void CleanPixelValues(int bits, int samples, std::uint32_t mask, std::uint8_t* data,
                      std::size_t size, std::int64_t smallest, std::int64_t largest) {
  if (!data || samples <= 0) return;
  // Bytes per sample, by whole division: 12 bits and one sample give 2, 24 bits and three samples
  // give 1. 24 bits passed as one sample give 3, which is handled byte by byte like 1. Zero bits
  // give 0 and leave the data alone.
  const int width = (bits + 7) / 8 / samples;
  if (width == 1 || width == 3) {
    if ((mask & 0xFFu) == 0xFFu) return;
    CleanValues<std::uint8_t>(data, size, static_cast<std::uint8_t>(mask), smallest, largest);
  } else if (width == 2) {
    if ((mask & 0xFFFFu) == 0xFFFFu) return;
    // The values are copied out and back because a byte buffer need not be aligned for wider
    // types. An incomplete value at the end stays as it is: 5 bytes hold two values and the last
    // byte is not touched.
    std::vector<std::uint16_t> values(size / 2);
    std::memcpy(values.data(), data, values.size() * 2);
    CleanValues<std::uint16_t>(values.data(), values.size(), static_cast<std::uint16_t>(mask),
                               smallest, largest);
    std::memcpy(data, values.data(), values.size() * 2);
  } else if (width == 4) {
    if (mask == 0xFFFFFFFFu) return;
    std::vector<std::uint32_t> values(size / 4);
    std::memcpy(values.data(), data, values.size() * 4);
    CleanValues<std::uint32_t>(values.data(), values.size(), mask, smallest, largest);
    std::memcpy(data, values.data(), values.size() * 4);
  }
}

// The log stays open between makes on the same object and is closed only here; copying is deleted,
// so the handle has one owner.
CIpdMaker::~CIpdMaker() {
  if (m_log) std::fclose(m_log);
}

// The path takes effect when the log is first opened. A path that is blank after trimming leaves
// the choice to SetPaths.
void CIpdMaker::SetLogFile(bool enabled, const std::wstring& path) {
  m_logEnabled = enabled;
  m_logPath = Trim(path);
}

int CIpdMaker::GetOverlayFiles(std::vector<std::wstring>* list) const {
  if (list) *list = m_overlayFiles;
  return static_cast<int>(m_overlayFiles.size());
}

// Opening is delayed until the first message, and mode "w" discards an older log at that path. The
// counters advance whether or not a file is open, so the count getters work with logging off.
void CIpdMaker::Log(int level, const std::wstring& text) {
  if (m_logEnabled && !m_log && !m_logPath.empty())
    m_log = std::fopen(plat::NativePath(m_logPath).c_str(), "w");
  const char* word = level == kError ? "ERROR" : level == kWarning ? "WARNING" : level == kInfo ? "INFO" : "";
  if (m_log) {
    std::fprintf(m_log, "%s: %s\n", word, plat::WideToUtf8(text).c_str());
    // Flushing after every message keeps the lines written so far available if the process ends
    // abruptly.
    std::fflush(m_log);
  }
  if (level == kError) ++m_errors;
  if (level == kWarning) ++m_warnings;
  ++m_messages;
}

void CIpdMaker::SetPaths(const std::wstring& source, const std::wstring& output) {
  // Paths keep their case: a lowered path is another file on this system.
  if (!source.empty()) {
    // An empty source leaves the three source members as they were, which is why Make clears them
    // before calling.
    m_source = Full(source);
    Split(m_source, &m_sourceFolder, &m_sourceName);
  }
  if (output.empty()) throw std::invalid_argument("image package output");
  std::error_code ec;
  // An ending slash marks a folder even if it does not exist yet. Without one the output must be
  // an existing directory, and a name ending in ".std" is taken as a file without asking the disk.
  const bool folder = EndsWith(output, L"/") || EndsWith(output, L"\\") ||
                      (!EndsWith(output, L".std") && fs::is_directory(plat::NativePath(output), ec));
  if (folder) {
    std::wstring own = output;
    std::wstring ownFolder, ownName;
    Split(own, &ownFolder, &ownName);
    m_outputFolder = Full(output);
    if (!EndsWith(m_outputFolder, L"/")) m_outputFolder += L"/";
    // With source "/in/a.std" and output "/out/" the study becomes "/out/a.std". Without a source,
    // an existing directory "/out" lends its own name and the study becomes "/out/out".
    m_outputName = m_source.empty() ? ownName : m_sourceName;
    m_outputStudy = m_outputFolder + m_outputName;
  } else {
    m_outputStudy = Full(output);
    Split(m_outputStudy, &m_outputFolder, &m_outputName);
  }
  // The extension is appended, not exchanged: "a.std" gets the package "a.std.ipd".
  m_packageName = m_outputName + L".ipd";
  m_packagePath = m_outputStudy + L".ipd";
  // A log path given through SetLogFile wins over this default.
  if (m_logPath.empty()) m_logPath = m_outputStudy + L".log";
}

bool CIpdMaker::MakeFromStudy(const std::vector<SIpdSequence>& study, const std::wstring& outputPath,
                              std::vector<std::wstring>* overlayFiles, const SIpdRange& range,
                              IIpdMakerListener* listener, bool useImageText, bool skipDocuments) {
  m_fromMemory = true;
  return Make(study, outputPath, overlayFiles, range, listener, useImageText, skipDocuments);
}

bool CIpdMaker::MakeFromStudyFile(const std::vector<SIpdSequence>& study,
                                  const std::wstring& outputPath,
                                  std::vector<std::wstring>* overlayFiles, const SIpdRange& range,
                                  IIpdMakerListener* listener, bool useImageText) {
  // ReadImageFile consults this flag. Scanned documents are kept on this route, since the last
  // argument of Make is false.
  m_fromMemory = false;
  const bool ok = Make(study, outputPath, overlayFiles, range, listener, useImageText, false);
  if (m_removeSource) RemoveSourceFiles();
  return ok;
}

bool CIpdMaker::Make(const std::vector<SIpdSequence>& study, const std::wstring& outputPath,
                     std::vector<std::wstring>* overlayFiles, const SIpdRange& range,
                     IIpdMakerListener* listener, bool useImageText, bool skipDocuments) {
  // SetPaths may throw on an unusable path; it runs before anything is written, and neither this
  // method nor its callers here catch the exception.
  m_source.clear();
  m_sourceFolder.clear();
  m_sourceName.clear();
  SetPaths(m_sourceArgument, outputPath);
  m_messages = m_errors = m_warnings = 0;
  m_packed = 0;
  m_bytesBefore = m_bytesAfter = 0;
  m_files.clear();
  m_overlayFiles.clear();
  const auto start = std::chrono::steady_clock::now();
  const auto packingStart = std::chrono::steady_clock::now();
  const bool ok = Pack(study, range, listener, useImageText, skipDocuments);
  const auto packingEnd = std::chrono::steady_clock::now();
  // The size is taken after Pack has returned, when its local package object is gone. The
  // per-image time is guarded against a run that packed nothing.
  if (m_statistics) {
    std::error_code ec;
    m_bytesAfter = fs::file_size(plat::NativePath(m_packagePath), ec);
    const double seconds = std::chrono::duration<double>(packingEnd - start).count();
    const double ms = std::chrono::duration<double, std::milli>(packingEnd - packingStart).count();
    Log(kInfo, plat::Format(L"Processing: %f s, img count: %u, compressing %f ms, per image: %f ms.\n"
                            L"\tBytes before: %u, after: %u",
                            seconds, m_packed, ms, m_packed ? ms / m_packed : 0.0,
                            static_cast<unsigned>(m_bytesBefore), static_cast<unsigned>(m_bytesAfter)));
  }
  // The caller's list is filled only on success; GetOverlayFiles gives the list after a failed run
  // too.
  if (ok && overlayFiles) *overlayFiles = m_overlayFiles;
  return ok;
}

// Expects a path already resolved by Pack. A false result is logged here and makes Pack skip the
// one image, not end the run.
bool CIpdMaker::ReadImageFile(const SIpdImage& image, std::vector<std::uint8_t>* pixels) {
  if (m_fromMemory) {
    *pixels = image.pixels;
  } else {
    std::string bytes;
    const DWORD rc = plat::ReadFileBytes(image.path, bytes);
    if (rc != ERROR_SUCCESS) {
      Log(kError, plat::Format(Text(31012).c_str(), image.path.c_str(), static_cast<int>(rc)));
      return false;
    }
    pixels->assign(bytes.begin(), bytes.end());
  }
  // Tested before the size comparison, because an image described with 0 bytes and having no
  // pixels would pass that one.
  if (pixels->empty()) {
    Log(kError, plat::Format(Text(31101).c_str(), static_cast<int>(image.imageBytes)));
    return false;
  }
  // The sizes must match exactly: AddFrame gets a pointer and dimensions but no byte count, so
  // this is where a short buffer is stopped.
  if (pixels->size() != image.imageBytes) {
    Log(kError, plat::Format(Text(31103).c_str(), image.path.c_str(),
                             static_cast<int>(pixels->size()), static_cast<int>(image.imageBytes)));
    return false;
  }
  return true;
}

// A failed study copy, a failed package creation, a cancel or a missing image text ends the run
// with false. An unreadable image or a refused frame is passed over, so true means that at least
// one image was packed.
bool CIpdMaker::Pack(const std::vector<SIpdSequence>& study, const SIpdRange& range,
                     IIpdMakerListener* listener, bool useImageText, bool skipDocuments) {
  // A listener is optional, and whatever it throws is swallowed so that progress display cannot
  // break the packing.
  auto guarded = [listener](auto call) {
    if (!listener) return;
    try {
      call(*listener);
    } catch (...) {
    }
  };
  // Both loops use this test, which keeps the announced totals in line with what is packed. The
  // range includes both ends: 2 to 4 takes three sequences.
  auto included = [&](int s) {
    if (range.on && (s < range.first || s > range.last)) return false;
    return !(skipDocuments && study[s].isDocument);
  };
  Log(kInfo, plat::Format(Text(31096).c_str(), m_source.c_str()));
  int images = 0, luts = 0;
  for (int s = 0; s < static_cast<int>(study.size()); ++s) {
    if (!included(s)) continue;
    images += static_cast<int>(study[s].images.size());
    for (const SIpdImage& image : study[s].images) luts += image.lut.empty() ? 0 : 1;
  }
  // The 3 stands for the steps at the start, after the study copy and after the layout copy, so 10
  // images announce 13. Images without a slice are counted but make no step.
  guarded([&](IIpdMakerListener& l) { l.SetTotal(images + 3); });
  guarded([](IIpdMakerListener& l) { l.Step(); });

  Log(kInfo, plat::Format(Text(31097).c_str(), m_sourceName.c_str(), m_outputStudy.c_str()));
  // When source and output are the same file there is nothing to copy, and the entry below is
  // written into that file itself.
  if (!m_source.empty() && m_source != m_outputStudy &&
      plat::CopyFile(m_source, m_outputStudy, true) != ERROR_SUCCESS) {
    Log(kError, plat::Format(Text(31098).c_str(), m_source.c_str(), m_outputStudy.c_str()));
    return false;
  }
  // Write permission has to be there before the profile entry is stored.
  MakeNormal(m_outputStudy);
  plat::WriteProfileString(L"GENERAL", L"Storage Media", m_packageName.c_str(), m_outputStudy);
  guarded([](IIpdMakerListener& l) { l.Step(); });

  const std::wstring sourceLayout = m_source.empty() ? L"" : m_source + L".lay";
  const std::wstring outputLayout = m_outputStudy + L".lay";
  Log(kInfo, plat::Format(Text(31099).c_str(), sourceLayout.c_str(), outputLayout.c_str()));
  if (!sourceLayout.empty() && sourceLayout != outputLayout) {
    // A study can do without its layout file here: a failed copy is a warning, while a failed
    // study copy ends the run.
    if (plat::CopyFile(sourceLayout, outputLayout, true) != ERROR_SUCCESS)
      Log(kWarning, plat::Format(Text(31099).c_str(), sourceLayout.c_str(), outputLayout.c_str()));
  }
  MakeNormal(outputLayout);
  guarded([](IIpdMakerListener& l) { l.Step(); });

  CIpdFile package;
  // One entry per image and one per lookup table: 10 images of which 4 have a table give 14.
  // Images skipped later make this an upper bound.
  if (!package.Create(m_packagePath, static_cast<std::uint32_t>(images + luts))) {
    Log(kError, plat::Format(Text(31012).c_str(), m_packagePath.c_str(), errno));
    return false;
  }
  // Counts only the included sequences, so a range of 2 to 4 is stored as series 0 to 2. Overlay
  // file names use the study's own index s instead.
  int seriesIndex = 0;
  for (int s = 0; s < static_cast<int>(study.size()); ++s) {
    if (!included(s)) continue;
    const auto& list = study[s].images;
    for (int j = 0; j < static_cast<int>(list.size()); ++j) {
      if (m_cancel && m_cancel->load()) return false;
      const SIpdImage& image = list[j];
      if (!image.hasSlice) continue;
      std::wstring path = Trim(image.path);
      // A leading slash or a drive such as "C:\" makes a path absolute; others are put behind the
      // source folder, which already ends in a slash.
      const bool absolute = (!path.empty() && (path[0] == L'/' || path[0] == L'\\')) ||
                            (path.size() > 2 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/'));
      if (!absolute) path = m_sourceFolder + path;
      m_files.push_back(path);
      guarded([&](IIpdMakerListener& l) {
        l.Step();
        l.ShowMessage(plat::Format(Text(31100).c_str(), image.sliceName.c_str()));
      });
      // Bits per pixel follow from the byte count: 512 x 512 with 524288 bytes gives 16. The
      // factors are widened first so that their product cannot overflow an int.
      const int bits = image.width && image.height
                           ? static_cast<int>(8 * image.imageBytes /
                                              (std::uint64_t(image.width) * std::uint64_t(image.height)))
                           : 0;
      const int samples = image.planar && bits > 16 ? 3 : 1;
      SIpdImage resolved = image;
      resolved.path = path;
      std::vector<std::uint8_t> pixels;
      if (!ReadImageFile(resolved, &pixels)) continue;
      m_bytesBefore += pixels.size();
      // The cleaning works on the local copy, so the study's pixels in memory keep their values.
      CleanPixelValues(bits, samples, image.storedBitsMask, pixels.data(), pixels.size(),
                       image.smallest, image.largest);
      std::wstring name;
      if (useImageText) {
        if (!image.imageText) return false;
        name = *image.imageText;
      } else {
        name = image.sliceName;
      }
      if (!package.AddFrame(seriesIndex, j, image.width, image.height, bits, samples,
                            pixels.data(), name))
        continue;
      // The table shares the frame's two indexes and its name, which is what ties them together in
      // the package.
      if (!image.lut.empty())
        package.AddRaw(seriesIndex, j, image.lut.data(), static_cast<std::uint32_t>(image.lut.size()),
                       name + L".lut");
      if (!image.overlay.empty()) {
        const std::wstring overlay = plat::Format(L"%s%d_%d.ovl", m_outputFolder.c_str(), s, j);
        if (std::FILE* f = std::fopen(plat::NativePath(overlay).c_str(), "wb")) {
          const bool written = std::fwrite(image.overlay.data(), 1, image.overlay.size(), f) ==
                               image.overlay.size();
          // Buffered data may reach the disk only at closing, so the close result counts as well.
          // A file with either failure is removed and not listed.
          const bool closed = std::fclose(f) == 0;
          if (written && closed) {
            m_files.push_back(overlay);
            m_overlayFiles.push_back(overlay);
          } else {
            DebugTrace(L"Error writing to output overlay file \"%s\": %hs\n", overlay.c_str(),
                       std::strerror(errno));
            std::error_code ec;
            fs::remove(plat::NativePath(overlay), ec);
          }
        } else {
          DebugTrace(L"Error openning output overlay file \"%s\": %hs\n", overlay.c_str(),
                     std::strerror(errno));
        }
      }
      ++m_packed;
    }
    ++seriesIndex;
  }
  return m_packed > 0;
}

void CIpdMaker::RemoveSourceFiles() {
  std::error_code ec;
  for (const std::wstring& file : m_files) {
    MakeNormal(file);
    fs::remove(plat::NativePath(file), ec);
  }
  // The source study and its layout are spared when the output is the same file.
  if (!m_source.empty() && m_source != m_outputStudy) {
    fs::remove(plat::NativePath(m_source), ec);
    fs::remove(plat::NativePath(m_source + L".lay"), ec);
  }
}
