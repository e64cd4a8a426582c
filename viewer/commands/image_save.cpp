/*
 * Provides the writers and the file names for saving pictures. One format table feeds both the
 * extension lookup and the format list of a save request, while CreateImageWriter covers just the
 * three still-picture formats. The two name list classes do their work in the constructor, filling
 * paths, names and display names in step. When no names can be formed, the lists stay empty, and
 * that is how a caller sees the failure.
 */
#include "viewer/commands/image_save.h"

#include <filesystem>

#include "platform/base/folders.h"
#include "platform/base/safe_name.h"
#include "platform/base/text.h"
#include "platform/imaging/jpeg_writer.h"
#include "platform/imaging/picture_writers.h"
#include "viewer/core/strings.h"

namespace fs = std::filesystem;

namespace {

struct SFormat {
  int code;
  const wchar_t* extension;
  const wchar_t* name;
};
// The order here is also the order of the format list that CSaveCtrl builds.
constexpr SFormat kFormats[] = {
    {IMAGE_FORMAT_BMP, L"bmp", L"Bitmap"},
    {IMAGE_FORMAT_JPEG, L"jpg", L"JPEG"},
    {IMAGE_FORMAT_TIFF, L"tif", L"Tagged Image File Format"},
    {IMAGE_FORMAT_DICOM, L"dcm", L"Dicom"},
    {IMAGE_FORMAT_AVI, L"avi", L"AVI"},
};

// Gives an empty text instead of null for an unknown code, so the result can go straight into a
// string.
std::wstring Extension(int format) {
  const wchar_t* extension = GetImageFormatExtension(format);
  return extension ? extension : L"";
}

// Callers pass c_str() pointers, some of them from temporaries; those live until the calling
// expression ends, so they are valid during the formatting.
template <typename... Args>
std::wstring Format(const wchar_t* format, Args... args) {
  tstring text;
  text.Format(format, args...);
  return text;
}

std::wstring Component(const std::wstring& text) { return plat::EscapeFileName(text); }

class CPictureWriter : public IImageWriter {
 public:
  explicit CPictureWriter(int format) : m_format(format) {}
  int Save(const std::uint8_t* rgb, int width, int height, const std::wstring& path) override {
    switch (m_format) {
      case IMAGE_FORMAT_BMP:
        return plat::WriteBmpFile(rgb, width, height, path);
      case IMAGE_FORMAT_JPEG:
        return plat::WriteJpegFile(rgb, width, height, 3, plat::JpegColorSpace::kRgb, path,
                                   kJpegQuality);
      // CreateImageWriter admits BMP, JPEG and TIFF, so what arrives here is TIFF.
      default:
        return plat::WriteTiffFile(rgb, width, height, path);
    }
  }

 private:
  static constexpr int kJpegQuality = 90;
  int m_format;
};

}  // namespace

std::unique_ptr<IImageWriter> CreateImageWriter(int format) {
  if (format != IMAGE_FORMAT_BMP && format != IMAGE_FORMAT_JPEG && format != IMAGE_FORMAT_TIFF)
    return nullptr;
  return std::make_unique<CPictureWriter>(format);
}

const wchar_t* GetImageFormatExtension(int format) {
  for (const SFormat& f : kFormats)
    if (f.code == format) return f.extension;
  return nullptr;
}

std::wstring TrimRightChars(const std::wstring& text, const std::wstring& characters) {
  if (characters.empty()) return text;
  // With the set "\/" the text "out\/" becomes "out"; a text made up of such characters becomes
  // empty.
  const std::size_t last = text.find_last_not_of(characters);
  return last == std::wstring::npos ? std::wstring() : text.substr(0, last + 1);
}

CSaveCtrl::CSaveCtrl() {
  for (const SFormat& f : kFormats)
    formats.emplace_back(std::wstring(f.name) + L" (*." + f.extension + L")", f.code);
}

bool CSaveCtrl::RemoveFormat(int code) {
  for (auto it = formats.begin(); it != formats.end(); ++it)
    if (it->second == code) {
      // Erasing invalidates the iterator, so the loop must end here.
      formats.erase(it);
      return true;
    }
  return false;
}

CImageNameList::CImageNameList(int count, int format, const std::wstring& label,
                               const wchar_t* path) {
  if (count < 1) return;
  const std::wstring extension = Extension(format);
  std::wstring base;
  if (path) {
    base = path;
  } else {
    // A movie's temporary name ends in ".tmp" alone, a JPEG's in ".tmp.jpg".
    const std::string suffix =
        format == IMAGE_FORMAT_AVI ? ".tmp" : ".tmp." + plat::WideToUtf8(extension);
    const fs::path made = plat::CreatePrivateTempFile("zor", suffix);
    if (made.empty()) return;
    base = made.wstring();
  }
  // A single picture uses the base path unchanged; the label appears in the display name alone, as
  // in "Page_1.jpg".
  if (count == 1) {
    paths.push_back(base);
    names.push_back(base);
    displayNames.push_back(Format(L"%s_%d.%s", label.c_str(), 1, extension.c_str()));
  } else {
    const fs::path split(base);
    const std::wstring parent = split.parent_path().wstring();
    // A bare file name has no parent, and adding the slash anyway would turn a relative path into
    // one from the root.
    const std::wstring dir = parent.empty() ? L"" : parent + L"/";
    const std::wstring stem = split.stem().wstring();
    const std::wstring ext = split.extension().wstring();
    for (int i = 1; i <= count; ++i) {
      // The number goes between stem and extension: "a.jpg" with the label "Page" gives
      // "a.Page1.jpg", "a.Page2.jpg" and so on.
      const std::wstring file = stem + Format(L".%s%d", label.c_str(), i);
      paths.push_back(dir + file + ext);
      names.push_back(format == IMAGE_FORMAT_AVI ? file : file + ext);
      displayNames.push_back(format == IMAGE_FORMAT_AVI
                                 ? Format(L"%s_%d", label.c_str(), i)
                                 : Format(L"%s_%d.%s", label.c_str(), i, extension.c_str()));
    }
  }
  // The pictures share one directory, so the first path stands for the whole list; it exists
  // because count is at least 1 here.
  const std::wstring parent = fs::path(paths.front()).parent_path().wstring();
  folder = parent.empty() ? L"" : parent + L"/";
}

CImageNameListSave::CImageNameListSave(const CSaveCtrl& request) {
  // Trimming first leaves exactly one separator at the end, however many the root folder came
  // with.
  std::wstring dir = TrimRightChars(request.rootFolder, L"\\/") + L"/";
  if (request.createSubFolder) {
    // Returning before the folder is set leaves the folder empty as well as the lists.
    if (!plat::IsContainedPath(request.subFolder)) return;
    dir += request.subFolder + L"/";
  }
  folder = dir;
  // Parts are escaped one by one, before the directory is put in front, so its separators survive.
  const std::wstring header = Component(request.header);
  const std::wstring extension = Extension(request.format);
  for (const SImageIndex& image : request.images) {
    std::wstring name;
    // A movie gives one name for the whole request, taken from the first image: "Knee.Ser4.avi"
    // per series, otherwise "Knee.avi". The break at the end of the loop stops after it.
    if (request.format == IMAGE_FORMAT_AVI) {
      name = request.aviPerSeries
                 ? Format(L"%s.Ser%d%s.%s", header.c_str(), image.seriesNumber,
                          Component(image.seriesSuffix).c_str(), L"avi")
                 : Format(L"%s.%s", header.c_str(), L"avi");
    } else if (image.useName) {
      name = Format(L"%s.%s.%s", header.c_str(), Component(image.name).c_str(), extension.c_str());
    } else {
      // An image of a series the study lacks is skipped, so positions in the lists may differ from
      // positions in the request. A negative index, or a request without a series source, skips
      // this check.
      if (image.seriesIndex >= 0 && request.series && !request.series->HasSeries(image.seriesIndex))
        continue;
      const int sequence = image.seriesIndex < 0 ? 0 : image.seriesIndex + 1;
      // Indices count from 0 and names from 1: series index 2, number 5, suffix "a" and image
      // index 0 give "Knee.Seq3.Ser5a.Img1.jpg". A negative series index becomes Seq0.
      name = Format(L"%s.Seq%d.Ser%d%s.Img%d.%s", header.c_str(), sequence, image.seriesNumber,
                    Component(image.seriesSuffix).c_str(), image.imageIndex + 1,
                    extension.c_str());
    }
    if (!name.empty()) {
      names.push_back(name);
      displayNames.push_back(name);
      paths.push_back(dir + name);
    }
    if (request.format == IMAGE_FORMAT_AVI) break;
  }
}
