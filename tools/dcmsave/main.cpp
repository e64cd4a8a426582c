// dcmsave: DICOM objects as the series save writes them. So far:
//   dcmsave tree FILE     the header tree of an image (tag, representation, description, value)
//   dcmsave image HEADER PIXELS BITS OUT [--colour] [--drop-private]
//                         one image from its header file and raw frames as a DICOM file
//   dcmsave save OUTDIR [--compress] [--no-convert] [--batch | --headers DIR] [--web WEBDIR] FILE...
//                         the images of DICOM files through the export's save job: each file's
//                         header (the file up to its pixel data, in one batch or one by one)
//                         and its pixels, named "%03d%05d", with 128 x 128 web thumbnails;
//                         --headers takes the batch from DIR/<n>_0.raw (n counted from 1, as
//                         tessal-stream writes the headers a streaming server sent)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <fstream>
#include <sstream>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/text.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/header_tree.h"
#include "viewer/dicom/image_dicom_writer.h"
#include "viewer/dicom/save_sequence.h"
#include "viewer/imaging/thumbnail_jpeg.h"

namespace {

// Prints the children of the node and not the node itself, so the root passed in by main gets no
// line and its children start without indent.
void Print(const SHeaderTreeNode& node, int depth) {
  for (const auto& child : node.children) {
    char tag[16];
    // The upper 16 bits are the group and the lower 16 the element: 0x7FE00010 becomes
    // (7fe0,0010), 11 characters that fit the buffer with their terminator.
    std::snprintf(tag, sizeof tag, "(%04x,%04x)", child->tag >> 16, child->tag & 0xFFFF);
    std::cout << std::string(static_cast<std::size_t>(depth) * 2, ' ') << tag << " "
              << plat::WideToUtf8(child->vr) << " " << plat::WideToUtf8(child->description) << " ["
              << plat::WideToUtf8(child->value) << "]\n";
    Print(*child, depth + 1);
  }
}

// A file that cannot be opened gives an empty string and no error. In CFileImage this ends as an
// empty header, which Usable() refuses.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// There is no result for an unknown type: whatever is not 12 or 13 gets 7.
int CodecOf(int type) { return type == 12 ? 13 : type == 13 ? 15 : 7; }

// One DICOM file as a loaded image: loaded from the start.
class CFileImage : public ISaveJobImage {
 public:
  // The file is read twice: as plain bytes, to cut off the header exactly as stored, and through
  // DicomOpenFile for the pixels and their description. If the second fails, the pixels stay empty
  // and Usable() is false.
  CFileImage(const std::string& path, int index) : m_index(index) {
    const std::string bytes = ReadAll(path);
    // These are the bytes of tag (7FE0,0010) in little-endian order. The length 4 is given because
    // the text holds a zero byte that would otherwise end it early. Searching from the back keeps
    // an earlier pixel data element, such as that of an icon nested in a sequence, inside the
    // header.
    const std::size_t at = bytes.rfind(std::string("\xE0\x7F\x10\x00", 4));
    if (at != std::string::npos) m_header.assign(bytes.begin(), bytes.begin() + static_cast<long>(at));
    CtnObject object = DicomOpenFile(plat::Utf8ToWide(path));
    if (!object) return;
    SDicomRawValue raw;
    bool complete = false;
    DicomGetRaw(&raw, &object, 0x7FE00010, &complete);
    m_pixels = std::move(raw.bytes);
    m_rows = static_cast<int>(DicomGetInteger(&object, 0x00280010, 0));
    m_columns = static_cast<int>(DicomGetInteger(&object, 0x00280011, 0));
    m_samples = static_cast<int>(DicomGetInteger(&object, 0x00280002, 1));
    // Read before the stored bits, which fall back to this value when the file does not give them.
    m_bits = static_cast<int>(DicomGetInteger(&object, 0x00280100, 16));
    m_stored = static_cast<int>(DicomGetInteger(&object, 0x00280101, m_bits));
    m_signed = DicomGetInteger(&object, 0x00280103, 0) == 1;
    // The number of frames and the series number are decimal text in DICOM, unlike the binary
    // integers above, and are fetched with the other function.
    m_frames = static_cast<int>(DicomGetNumber(&object, 0x00280008, 1));
    m_series = static_cast<int>(DicomGetNumber(&object, 0x00200011, 1));
    m_photometric = DicomGetText(&object, 0x00280004);
    DicomCloseObject(&object);
  }
  // StartLoading answers with this. The check on rows also matters to WriteThumbnail, which
  // divides by them.
  bool Usable() const { return !m_header.empty() && !m_pixels.empty() && m_rows > 0 && m_columns > 0; }
  // The second number counts the files of the command line from 1, so the third file of series 2
  // gives 2 and 3, or 00200003 in the "%03d%05d" pattern.
  void GetPositionNumbers(int* first, int* second) const override {
    *first = m_series;
    *second = m_index;
  }
  bool HasSlice() const override { return true; }
  // The constructor has already loaded everything, so the callback is dropped without a call. A
  // caller must go by the result and IsFullyLoaded() instead of waiting for it.
  bool StartLoading(std::function<void()>) override { return Usable(); }
  void StopLoading() override {}
  bool IsFullyLoaded() const override { return true; }
  bool DownloadHeader(const std::wstring& path, std::wstring* error) override {
    // Set when the headers come from a folder. Refusing here keeps the file's own header from
    // standing in for one that the batch should supply.
    if (m_batchOnly) {
      *error = L"No header of its own: the batch supplies it";
      return false;
    }
    std::ofstream out(std::filesystem::path(plat::WideToUtf8(path)), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_header.data()), static_cast<std::streamsize>(m_header.size()));
    if (!out) *error = L"Cannot write the header";
    return static_cast<bool>(out);
  }
  // Fills the image with pointers and sizes and copies no pixels, so this object must outlive the
  // use of the image.
  bool GetExportImage(SExportDicomImage* image) override {
    image->pixels = m_pixels.data();
    image->pixelSize = m_pixels.size();
    // This counts the bits of a whole pixel, while the description below keeps those of one
    // sample: RGB with 8 bits gives 24 here and 8 there.
    image->bitsAllocated = m_bits * m_samples;
    // A frame count of 0 or less in the file is treated as a single frame.
    image->frameCount = m_frames > 0 ? m_frames : 1;
    image->facts.hasSlice = true;
    SMediaImageDescription& d = image->facts.description;
    d.rows = m_rows;
    d.columns = m_columns;
    d.samplesPerPixel = m_samples;
    d.bitsAllocated = m_bits;
    d.bitsStored = m_stored;
    // Bytes of one frame, not of all: 512 x 512 with one 16-bit sample gives 524288.
    d.frameSize = static_cast<std::uint32_t>(m_rows * m_columns * m_samples * (m_bits / 8));
    // The text is compared exactly, and every photometric interpretation other than these two gets
    // 4, MONOCHROME2 included.
    d.colourLayout = m_photometric == L"MONOCHROME1" ? 3 : m_photometric == L"RGB" ? 1 : 4;
    image->facts.photometric = m_photometric;
    image->facts.headerBitsAllocated = m_bits;
    return true;
  }
  const std::vector<std::uint8_t>& Header() const { return m_header; }
  int Index() const { return m_index; }
  void SetBatchOnly() { m_batchOnly = true; }
  // The first frame fitted into 128 x 128, under the image's file name.
  bool WriteThumbnail(const std::wstring& path, bool* noPixels) override {
    *noPixels = m_pixels.empty();
    // The flag lets the caller tell an image without pixels from a conversion that failed, as both
    // return false.
    if (*noPixels) return false;
    SSlicePixelInfo info;
    info.rows = m_rows;
    info.columns = m_columns;
    if (m_samples == 3) {
      info.SetColorFormat();
    } else {
      // Working and stored format are the same, since the pixels are used just as they were read.
      info.SetWorkingFormat(m_bits / 8, m_stored, !m_signed);
      info.SetStoredFormat(m_bits / 8, m_stored, !m_signed);
    }
    const int frame = m_rows * m_columns * m_samples * (m_bits / 8);
    // The slices keep their rows bottom-up.
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(frame));
    // Bytes in one row. With 4 rows, row 0 of the file is copied to row 3 of the plane and row 3
    // to row 0.
    const int row = frame / m_rows;
    for (int r = 0; r < m_rows; ++r)
      std::copy_n(m_pixels.begin() + static_cast<long>(r) * row, row,
                  plane.begin() + static_cast<long>(m_rows - 1 - r) * row);
    if (!CopyToJpeg(info, 128, 128, plane.data(), frame, path)) return false;
    // The JPEG is picked up under the path with ".jpg" added and renamed to the exact name the
    // caller asked for.
    return plat::RenameFile(path + L".jpg", path, true) == ERROR_SUCCESS;
  }

 private:
  int m_index;
  std::vector<std::uint8_t> m_header, m_pixels;
  // The zero rows and columns remain when the file cannot be opened, and make the image unusable.
  int m_rows = 0, m_columns = 0, m_samples = 1, m_bits = 16, m_stored = 16, m_frames = 1,
      m_series = 1;
  bool m_signed = false;
  bool m_batchOnly = false;
  std::wstring m_photometric;
};

class CFileBatch : public ISaveHeaderBatch {
 public:
  int Load(const std::vector<ISaveJobImage*>& images,
           std::vector<std::vector<std::uint8_t>>* headers) override {
    // The cast holds because Save() fills the list with CFileImage objects only. The headers are
    // appended in the order of the images, one for each.
    for (ISaveJobImage* image : images) headers->push_back(static_cast<CFileImage*>(image)->Header());
    return 0;
  }
};

// The headers as a streaming server sent them, one file per image.
class CStreamedBatch : public ISaveHeaderBatch {
 public:
  explicit CStreamedBatch(std::string folder) : m_folder(std::move(folder)) {}
  int Load(const std::vector<ISaveJobImage*>& images,
           std::vector<std::vector<std::uint8_t>>* headers) override {
    for (ISaveJobImage* image : images) {
      // The image with index 3 takes its header from "3_0.raw" in the folder.
      const std::string path =
          m_folder + "/" + std::to_string(static_cast<CFileImage*>(image)->Index()) + "_0.raw";
      // One missing file ends the batch with an error code; headers appended before it stay in the
      // list.
      if (!std::filesystem::is_regular_file(path)) return 2;
      const std::string bytes = ReadAll(path);
      headers->emplace_back(bytes.begin(), bytes.end());
    }
    return 0;
  }

 private:
  std::string m_folder;
};

}  // namespace

// Collects options and files in any order, then runs the job once over all images. A word that
// matches no option is loaded as a file.
int Save(int argc, char** argv) {
  CSaveSequenceDicom job;
  job.m_folder = plat::Utf8ToWide(argv[2]);
  job.m_exportOptions.createCompression = [] { return std::make_unique<CMediaCompression>(&CodecOf); };
  // The job and the list below hold plain pointers to the batch, the streamed headers and the
  // images, so these must live until SaveImages has returned.
  CFileBatch batch;
  std::unique_ptr<CStreamedBatch> streamed;
  std::vector<std::unique_ptr<CFileImage>> images;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--compress") job.m_compress = true;
    else if (option == "--no-convert") job.m_convert = false;
    else if (option == "--batch") job.m_headerBatch = &batch;
    else if (option == "--headers" && i + 1 < argc) {
      streamed = std::make_unique<CStreamedBatch>(argv[++i]);
      job.m_headerBatch = streamed.get();
    }
    else if (option == "--web" && i + 1 < argc) job.m_webFolder = plat::Utf8ToWide(argv[++i]);
    else images.push_back(std::make_unique<CFileImage>(option, static_cast<int>(images.size()) + 1));
  }
  if (!job.m_webFolder.empty()) job.SetWebContent(true);
  std::vector<ISaveJobImage*> list;
  for (auto& image : images) {
    // Done after all words have been read, because --headers may come after files that are already
    // loaded.
    if (streamed) image->SetBatchOnly();
    list.push_back(image.get());
  }
  if (!job.SaveImages(list)) {
    std::cerr << "save failed: " << plat::WideToUtf8(job.GetError()) << "\n";
    return 1;
  }
  return 0;
}

// Returns 2 for an unknown option, before any file is touched, and leaves the usage text to main.
// Failures that return 1 have already been reported here.
int Image(int argc, char** argv) {
  SObjectPreparationValues values;
  values.hasSlice = true;
  bool dropPrivate = false;
  for (int i = 6; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--colour") values.colourKind = 2;
    else if (option == "--drop-private") dropPrivate = true;
    else return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  // ReadAll would turn an unreadable file into empty pixels; testing the stream lets the error
  // name the file.
  if (!in) {
    std::cerr << "cannot read " << argv[3] << "\n";
    return 1;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string raw = bytes.str();
  SImageDicomPixels pixels;
  pixels.bytes.assign(raw.begin(), raw.end());
  pixels.bitsPerPixel = std::atoi(argv[4]);
  std::wstring error;
  if (!WriteImageDicomFile(plat::Utf8ToWide(argv[2]), values, pixels, dropPrivate,
                           plat::Utf8ToWide(argv[5]), &error)) {
    std::cerr << plat::WideToUtf8(error) << "\n";
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  // Commands that take more words are tried first, since the check for "tree" below demands
  // exactly one argument. A "save" without any word after OUTDIR ends in the usage text.
  if (argc >= 4 && std::string(argv[1]) == "save") return Save(argc, argv);
  if (argc >= 6 && std::string(argv[1]) == "image") {
    const int result = Image(argc, argv);
    if (result == 2) std::cerr << "usage: dcmsave image HEADER PIXELS BITS OUT [--colour] [--drop-private]\n";
    return result;
  }
  if (argc != 3 || std::string(argv[1]) != "tree") {
    std::cerr << "usage: dcmsave tree FILE\n"
                 "       dcmsave image HEADER PIXELS BITS OUT [--colour] [--drop-private]\n"
                 "       dcmsave save OUTDIR [--compress] [--no-convert] [--batch] [--web WEBDIR] FILE...\n";
    return 2;
  }
  CtnObject object = DicomOpenFile(plat::Utf8ToWide(argv[2]));
  if (!object) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 1;
  }
  const auto root = BuildHeaderTreeFromObject(&object, 0x84);
  // Closed before the root is tested, so the object is released on the failure path too. The tree
  // is printed afterwards and cannot rely on the open object.
  DicomCloseObject(&object);
  if (!root) return 1;
  Print(*root, 0);
  return 0;
}
