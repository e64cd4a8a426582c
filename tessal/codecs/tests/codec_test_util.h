// Helpers of the codec module tests: a private temporary folder, DICOM files written and read
// with DCMTK's data library, the command-line peers, and call records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "tessal/base/tests/scratch_dir.h"
#include "tessal/codecs/codec_interface.h"
#include "tessal/engine/media_type.h"

namespace codectest {

using Bytes = std::vector<uint8_t>;

// A folder of its own per test (process id and test name), removed afterwards.
class TempDir : public tsl_test::ScratchFolder {
 public:
  TempDir() : ScratchFolder("zor_codecs_") {}
  // Returns a plain string, so a path can be joined straight into a command line or handed to the
  // file helpers.
  std::string operator/(const std::string& file) const { return File(file); }
};

// Runs a peer tool quietly; its exit status.
inline int Run(const std::string& command) {
  // The redirections need a POSIX shell. There std::system returns a wait status, so a tool that
  // exits with 1 shows up as 256; compare the result with 0 only.
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// A file that can't be opened gives an empty vector, which callers then notice as a mismatch in
// size or content.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  // Opening this way empties an existing file first, and binary mode keeps newline bytes as they
  // are.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The shape of one frame. Tests fill it by position, so the field order matters: {256, 200, 16,
// 12, 1, false} means 256 rows, 200 columns and 12 stored bits in 16 allocated ones.
struct Geometry {
  int rows = 0;
  int columns = 0;
  int bitsAllocated = 8;
  int bitsStored = 8;
  int samples = 1;
  bool isSigned = false;

  size_t FrameBytes() const {
    // Storage goes by allocated bits, not stored ones: 128 x 128 with 12 bits in 16 takes 32768
    // bytes, and 64 x 96 in 8-bit colour takes 18432. The cast comes first so that the whole
    // product is computed in size_t.
    return static_cast<size_t>(rows) * columns * samples * (bitsAllocated > 8 ? 2 : 1);
  }
};

// Writes an uncompressed secondary-capture file (explicit VR little endian); colour by pixel.
inline bool WriteDicom(const std::string& path, const Geometry& g, const Bytes& pixels) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  // One buffer serves all three identifiers, because each insertion copies the string into the
  // dataset before the next call overwrites it.
  char uid[100];
  ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID,
                         dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
  ds->putAndInsertString(DCM_StudyInstanceUID,
                         dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
  ds->putAndInsertString(DCM_SeriesInstanceUID,
                         dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
  ds->putAndInsertString(DCM_Modality, "OT");
  ds->putAndInsertString(DCM_PhotometricInterpretation, g.samples == 3 ? "RGB" : "MONOCHROME2");
  ds->putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(g.samples));
  // The attribute has a meaning only with several samples per pixel; 0 says that they are stored
  // pixel by pixel.
  if (g.samples == 3) ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
  ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(g.rows));
  ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(g.columns));
  ds->putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(g.bitsAllocated));
  ds->putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(g.bitsStored));
  // Samples sit at the low end of their word, so 12 stored bits have 11 as their high bit.
  ds->putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(g.bitsStored - 1));
  ds->putAndInsertUint16(DCM_PixelRepresentation, g.isSigned ? 1 : 0);
  if (g.bitsAllocated > 8) {
    std::vector<Uint16> words(pixels.size() / 2);
    for (size_t i = 0; i < words.size(); ++i) {
      // Puts the low byte first whatever the host's byte order: bytes 0x34 0x12 become 0x1234.
      // DCMTK takes 16-bit pixels as words and sees to the file's byte order when saving.
      words[i] = static_cast<Uint16>(pixels[2 * i] | (pixels[2 * i + 1] << 8));
    }
    ds->putAndInsertUint16Array(DCM_PixelData, words.data(),
                                static_cast<unsigned long>(words.size()));
  } else {
    ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(),
                               static_cast<unsigned long>(pixels.size()));
  }
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// The compressed bytes of the first frame (every fragment after the offset table).
inline Bytes ReadEncapsulated(const std::string& path) {
  // Failures such as an unreadable file, absent pixel data or an uncompressed file all come back
  // as an empty vector. Fragments are joined without regard to frame limits, so the result is one
  // frame only if the file holds just one.
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return {};
  DcmDataset* ds = file.getDataset();
  DcmElement* element = nullptr;
  if (ds->findAndGetElement(DCM_PixelData, element).bad()) return {};
  auto* pixelData = OFstatic_cast(DcmPixelData*, element);
  DcmPixelSequence* sequence = nullptr;
  // Asks for the representation in the syntax the file was stored in, so nothing is decoded. The
  // sequence stays owned by the pixel data, hence the bytes are copied out before file is
  // destroyed.
  if (pixelData->getEncapsulatedRepresentation(ds->getOriginalXfer(), nullptr, sequence).bad() ||
      sequence == nullptr) {
    return {};
  }
  Bytes out;
  // Item 0 is the offset table, so the data starts at item 1. A padding byte that evens out a
  // fragment is part of its length and is kept.
  for (unsigned long i = 1; i < sequence->card(); ++i) {
    DcmPixelItem* item = nullptr;
    Uint8* data = nullptr;
    if (sequence->getItem(item, i).bad() || item->getUint8Array(data).bad()) return {};
    out.insert(out.end(), data, data + item->getLength());
  }
  return out;
}

// The uncompressed pixels of a file as little-endian bytes, colour by pixel.
inline Bytes ReadPixels(const std::string& path) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return {};
  DcmDataset* ds = file.getDataset();
  Uint16 bits = 0, planar = 0, samples = 1, rows = 0, columns = 0;
  ds->findAndGetUint16(DCM_BitsAllocated, bits);
  ds->findAndGetUint16(DCM_PlanarConfiguration, planar);
  ds->findAndGetUint16(DCM_SamplesPerPixel, samples);
  ds->findAndGetUint16(DCM_Rows, rows);
  ds->findAndGetUint16(DCM_Columns, columns);
  Bytes out;
  if (bits > 8) {
    const Uint16* words = nullptr;
    unsigned long count = 0;
    if (ds->findAndGetUint16Array(DCM_PixelData, words, &count).bad()) return {};
    for (unsigned long i = 0; i < count; ++i) {
      // Shifts split each word low byte first, so the result is the same on any host and matches
      // the layout the image generators produce.
      out.push_back(static_cast<uint8_t>(words[i]));
      out.push_back(static_cast<uint8_t>(words[i] >> 8));
    }
  } else {
    const Uint8* data = nullptr;
    unsigned long count = 0;
    if (ds->findAndGetUint8Array(DCM_PixelData, data, &count).bad()) return {};
    out.assign(data, data + count);
  }
  const size_t plane = static_cast<size_t>(rows) * columns;
  // Colour stored plane by plane is woven back into pixels. With two pixels, R0 R1 G0 G1 B0 B1 has
  // plane = 2, so green of pixel 0 is read at 1 * 2 + 0 = 2 and written at 3 * 0 + 1 = 1. The size
  // test keeps the loop from reading past short data.
  if (samples == 3 && planar == 1 && out.size() >= 3 * plane) {
    Bytes pixels(3 * plane);
    for (size_t i = 0; i < plane; ++i)
      for (size_t c = 0; c < 3; ++c) pixels[3 * i + c] = out[c * plane + i];
    out = pixels;
  }
  // Keeps the first frame and drops what follows, such as the pad byte of an odd frame: a 3 x 3
  // image of 8 bits is stored in 10 bytes and returned as 9. The minimum stops resize from filling
  // short data up with zeros, so a truncated file stays visibly short.
  out.resize(
      std::min(out.size(), static_cast<size_t>(rows) * columns * samples * (bits > 8 ? 2 : 1)));
  return out;
}

// A file with the stream as its one fragment, in the given transfer syntax.
inline bool WriteEncapsulated(const std::string& path, const Geometry& g, const Bytes& stream,
                              E_TransferSyntax xfer, const char* photometric) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  char uid[100];
  ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID,
                         dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
  ds->putAndInsertString(DCM_PhotometricInterpretation, photometric);
  ds->putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(g.samples));
  if (g.samples == 3) ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
  ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(g.rows));
  ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(g.columns));
  ds->putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(g.bitsAllocated));
  ds->putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(g.bitsStored));
  ds->putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(g.bitsStored - 1));
  ds->putAndInsertUint16(DCM_PixelRepresentation, g.isSigned ? 1 : 0);
  // Ownership passes upwards: the sequence takes the items, the pixel data takes the sequence and
  // the dataset takes the pixel data. Nothing made with new here may be deleted by hand.
  auto* pixelData = new DcmPixelData(DCM_PixelData);
  auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
  sequence->insert(new DcmPixelItem(DCM_PixelItemTag));  // empty offset table
  Bytes even = stream;
  // DICOM requires items of even length, so an odd stream gets one zero byte at its end. A reader
  // gets that byte back as part of the fragment.
  if (even.size() % 2 != 0) even.push_back(0);
  auto* fragment = new DcmPixelItem(DCM_PixelItemTag);
  fragment->putUint8Array(even.data(), static_cast<Uint32>(even.size()));
  sequence->insert(fragment);
  pixelData->putOriginalRepresentation(xfer, nullptr, sequence);
  ds->insert(pixelData, true);
  // Saves in the same syntax the sequence was registered under, so DCMTK can write the fragment as
  // it is and needs no codec.
  return file.saveFile(path.c_str(), xfer).good();
}

// ---- images ----

inline Bytes Le16(const std::vector<int32_t>& values) {
  Bytes out;
  out.reserve(values.size() * 2);
  for (int32_t v : values) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

// A CT-like slice in `bits` bits: a noisy body inside an ellipse, air outside.
inline Bytes CtImage(int rows, int cols, int bits, bool isSigned, uint32_t seed) {
  // A fixed seed makes the image repeatable within one build. The standard leaves the algorithm of
  // the distribution open, so compare with pixels made in the same run and not with stored ones.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 10.0);
  std::vector<int32_t> v(static_cast<size_t>(rows) * cols);
  // The largest unsigned value, for example 4095 for 12 bits and 65535 for 16.
  const int32_t top = (1 << bits) - 1;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Distances are scaled by the half axes, so d2 is 0 at the centre and 1 on the edge of the
      // ellipse. With 256 rows the body reaches about 107 rows up and down from the middle.
      const double dy = (r - rows / 2.0) / (rows * 0.42), dx = (c - cols / 2.0) / (cols * 0.38);
      const double d2 = dx * dx + dy * dy;
      double value = 24;
      // Noise is drawn inside the body only, so the air around it stays perfectly flat.
      if (d2 <= 1.0)
        value = 1040 + 60 * std::sin(r * 0.05) * std::cos(c * 0.04) + 300 * (1 - d2) + noise(rng);
      // The tissue values are laid out on a 12-bit scale and stretched to the wanted depth: air
      // stays 24 at 12 bits and becomes 384 at 16 bits.
      value = value * top / 4095.0;
      // Clamped before the conversion, so that the noise or a small depth can't push a value out
      // of range.
      int32_t x = static_cast<int32_t>(std::clamp(value, 0.0, static_cast<double>(top)));
      // Moves the range down by half for signed pixels. At 16 bits 32768 is subtracted, so air at
      // 384 becomes -32384 and the range is -32768 to 32767.
      if (isSigned) x -= (top + 1) / 2;
      v[static_cast<size_t>(r) * cols + c] = x;
    }
  }
  return Le16(v);
}

// An 8-bit image with smooth gradients, edges and noise (one or three samples, by pixel).
inline Bytes Image8(int rows, int cols, int samples, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  Bytes out(static_cast<size_t>(rows) * cols * samples);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      for (int s = 0; s < samples; ++s) {
        // The column slope grows with the sample index, so the colours differ from each other, and
        // the wrap at 256 adds sharp edges. In a 64 x 96 image, row 32 and column 48 give 127 + 97
        // = 224 for sample 1, and 127 + 145 = 272, wrapped to 16, for sample 2.
        int v = (r * 255 / rows + c * (s + 1) * 97 / cols) % 256;
        // Inverts whole blocks of 16 x 16 pixels along diagonals, which gives hard edges in both
        // directions.
        if (((r / 16) + (c / 16)) % 5 == 0) v = 255 - v;
        // Each seventh pixel in scan order gets noise, drawn separately per sample. It can leave
        // the byte range, as 254 + 6 = 260 does, hence the clamp below.
        if ((r * cols + c) % 7 == 0) v += noise(rng);
        out[(static_cast<size_t>(r) * cols + c) * samples + s] =
            static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  return out;
}

// ---- call records ----

struct Call {
  // Owns the buffers and wires the record to them. The record points into this very object, so a
  // copied Call would still refer to the original's members. The fill value lets a test see which
  // output bytes were left untouched.
  Call(const Bytes& in, size_t capacity, int format) : input(in), output(capacity, 0xCD) {
    inPtr = input.data();
    inSize = input.size();
    outPtr = output.data();
    outSize = output.size();
    record.ppInput = &inPtr;
    // Sizes are passed by address, so a module can report through outSize. For the same reason
    // tests may change inSize, outSize, outPtr or media after construction and the record sees the
    // new values.
    record.pInputSize = &inSize;
    record.ppOutput = &outPtr;
    record.pOutputSize = &outSize;
    record.nFormat = format;
    record.pMediaType = &media;
  }
  Bytes Result() const {
    if (outPtr == nullptr) return {};
    // Bounded by the test's own buffer, so an outSize beyond the capacity can't cause a read past
    // its end. When the module allocates the output instead, that buffer is empty and so is this
    // result; read outPtr and outSize directly then.
    return Bytes(outPtr, outPtr + std::min<size_t>(outSize, output.size()));
  }
  std::wstring Message() const { return record.pszMessage ? record.pszMessage : L""; }

  Bytes input;
  Bytes output;
  uint8_t* inPtr;
  tsl::CodecSize inSize;
  uint8_t* outPtr;
  tsl::CodecSize outSize;
  tsl::SMediaType media;
  tsl::SCompDecompData record{};
};

// The colour space argument counts only when there aren't three samples; three samples force 16.
// The depth is the stored one, so 12 bits in a 16-bit word are passed as 12.
inline tsl::SMediaType Media(const Geometry& g, uint32_t colorSpace = 17) {
  tsl::SMediaType m;
  m.width = g.columns;
  m.height = g.rows;
  m.bits = static_cast<uint8_t>(g.bitsStored);
  m.samples = static_cast<uint8_t>(g.samples);
  m.isSigned = g.isSigned ? 1 : 0;
  m.colorSpace = g.samples == 3 ? 16 : colorSpace;
  return m;
}

inline int MaxDifference(const Bytes& a, const Bytes& b, bool wide) {
  // A size mismatch returns 1048576, more than two 16-bit samples can differ, so it fails any
  // sensible limit.
  if (a.size() != b.size()) return 1 << 20;
  int worst = 0;
  const size_t step = wide ? 2 : 1;
  for (size_t i = 0; i + step <= a.size(); i += step) {
    // Wide samples are joined before comparing: 0x0100 and 0x00FF differ by 1, though their single
    // bytes differ by 1 and 255. They are read as unsigned, so -1 against 0 counts as 65535.
    const int x = wide ? a[i] | (a[i + 1] << 8) : a[i];
    const int y = wide ? b[i] | (b[i + 1] << 8) : b[i];
    worst = std::max(worst, std::abs(x - y));
  }
  return worst;
}

inline double MeanDifference(const Bytes& a, const Bytes& b, bool wide) {
  // Returns a huge mean for unequal sizes, and also for empty input, where the division below
  // would be by zero.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  const size_t step = wide ? 2 : 1;
  for (size_t i = 0; i + step <= a.size(); i += step) {
    const int x = wide ? a[i] | (a[i + 1] << 8) : a[i];
    const int y = wide ? b[i] | (b[i + 1] << 8) : b[i];
    sum += std::abs(x - y);
  }
  // Divides by the number of samples, not bytes, so limits are in sample values at either width.
  return sum / double(a.size() / step);
}

// OpenJPEG's raw files hold the components one after another.
inline Bytes ToPlanar(const Bytes& byPixel, int samples, size_t sampleBytes) {
  // With one sample per pixel both layouts are the same.
  if (samples == 1) return byPixel;
  const size_t pixels = byPixel.size() / (samples * sampleBytes);
  Bytes out(byPixel.size());
  // Moves whole samples and keeps the bytes within each in order. With two RGB pixels of 8 bits,
  // red of the second pixel goes from byte 3 to byte 1, right behind the first red.
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < samples; ++c)
      for (size_t b = 0; b < sampleBytes; ++b)
        out[(c * pixels + i) * sampleBytes + b] = byPixel[(i * samples + c) * sampleBytes + b];
  return out;
}

// The inverse of ToPlanar, as long as the size is a whole number of pixels. Bytes of an incomplete
// last pixel aren't copied and stay zero.
inline Bytes FromPlanar(const Bytes& planar, int samples, size_t sampleBytes) {
  if (samples == 1) return planar;
  const size_t pixels = planar.size() / (samples * sampleBytes);
  Bytes out(planar.size());
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < samples; ++c)
      for (size_t b = 0; b < sampleBytes; ++b)
        out[(i * samples + c) * sampleBytes + b] = planar[(c * pixels + i) * sampleBytes + b];
  return out;
}

}  // namespace codectest
