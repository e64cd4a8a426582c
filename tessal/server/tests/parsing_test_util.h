// DICOM fixtures of the parsing tests: files written by DCMTK (dump2dcm, then optionally
// dcmconv, dcmcrle or dcmcjpeg) in the test's own folder, and the top-level element positions
// of a file as the DICOM reader finds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tessal/dicomparser/byte_source.h"
#include "tessal/dicomparser/stream_parser.h"
#include "tessal/server/tests/server_test_util.h"

namespace parsing_test {

using Bytes = std::vector<std::uint8_t>;

// A 16-bit monochrome image of rows x columns x frames whose samples are (i * 37) % 4096,
// with extra dump lines (tags in any order).
inline std::string ImageDump(int rows, int columns, int frames, const std::string& extra) {
  std::string d =
      "(0002,0010) UI =LittleEndianExplicit\n"
      "(0008,0016) UI =SecondaryCaptureImageStorage\n"
      "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.7.1]\n"
      "(0028,0002) US 1\n"
      "(0028,0004) CS [MONOCHROME2]\n"
      "(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n";
  d += "(0028,0010) US " + std::to_string(rows) + "\n";
  d += "(0028,0011) US " + std::to_string(columns) + "\n";
  if (frames > 1) d += "(0028,0008) IS [" + std::to_string(frames) + "]\n";
  d += extra;
  d += "(7fe0,0010) OW ";
  char word[8];
  for (int i = 0; i < rows * columns * frames; ++i) {
    std::snprintf(word, sizeof word, "%s%04x", i ? "\\" : "", (i * 37) % 4096);
    d += word;
  }
  return d + "\n";
}

class ParsingFixture : public server_test::ScratchDirTest {
 protected:
  // Writes name from a dump text; each command ("dcmcrle", "dcmconv +tb", ...) then turns the
  // file into the next one in place. The file's path, empty on failure.
  std::string MakeDicom(const std::string& name, const std::string& dump,
                        const std::vector<std::string>& commands = {}) {
    Write(name + ".dump", dump);
    std::string file = (dir_ / name).string();
    const std::string dumpPath = (dir_ / (name + ".dump")).string();
    if (std::system(("dump2dcm -q +l 1000000 '" + dumpPath + "' '" + file + "'").c_str()) != 0)
      return std::string();
    int step = 0;
    for (const std::string& command : commands) {
      const std::string next = file + "." + std::to_string(++step);
      if (std::system((command + " -q '" + file + "' '" + next + "'").c_str()) != 0)
        return std::string();
      file = next;
    }
    return file;
  }

  static Bytes Contents(const std::string& path) {
    std::string bytes;
    EXPECT_EQ(plat::ReadFileBytes(plat::Utf8ToWide(path), bytes), ERROR_SUCCESS);
    return Bytes(bytes.begin(), bytes.end());
  }
};

struct SLocated {
  std::uint64_t offset = 0;       // the element's first byte
  std::uint64_t valueOffset = 0;  // its value's first byte
  std::uint32_t length = 0;
  std::vector<std::uint64_t> fragments;  // value offsets of encapsulated fragments
  std::vector<std::uint32_t> fragmentLengths;
};

class CLocate : public dicomparser::Handler {
 public:
  bool OnEvent(const dicomparser::Event& e) override {
    if (e.depth() != 0) return true;
    if (e.kind == dicomparser::EventKind::kElement) {
      current = &elements[e.tag];
      current->offset = e.offset;
      current->valueOffset = e.valueOffset;
      current->length = e.length;
    } else if (e.kind == dicomparser::EventKind::kFragment && current) {
      current->fragments.push_back(e.valueOffset);
      current->fragmentLengths.push_back(e.length);
    }
    return true;
  }
  std::map<std::uint32_t, SLocated> elements;
  SLocated* current = nullptr;
};

inline std::map<std::uint32_t, SLocated> Locate(const std::string& path) {
  HRESULT status = S_OK;
  auto source = dicomparser::FileSource::Open(path, &status);
  CLocate locate;
  EXPECT_TRUE(source) << path;
  if (source) {
    EXPECT_EQ(dicomparser::ParseDicom(*source, locate, dicomparser::ParseOptions{}, nullptr), S_OK);
  }
  return locate.elements;
}

inline Bytes Slice(const Bytes& bytes, std::uint64_t offset, std::uint64_t length) {
  if (offset > bytes.size() || length > bytes.size() - offset) return Bytes();
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

}  // namespace parsing_test
