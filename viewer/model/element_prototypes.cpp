/*
 * Keeps two registries, one for image files and one for directory records, that map a (group,
 * element) pair to a function making a fresh typed element. The first lookup fills both; a lookup
 * then finds the pair in the registry asked for and runs its function, so the caller owns a new
 * object each time and the registries hold no elements themselves. Building runs once under a once
 * flag, and after it the maps are only read, which is why lookups take no lock.
 */
#include "viewer/model/element_prototypes.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "viewer/model/dicom_element.h"

namespace {

using Key = std::pair<std::uint16_t, std::uint16_t>;
using Make = std::function<std::unique_ptr<CDicomElement>()>;

// The same pair can stand in both maps with its own maker: (0x0010, 0x0010) is in each, while
// (0x0008, 0x0020) is in the record map alone.
struct SRegistries {
  std::map<Key, Make> image, record;
};

// A function-local static is built at its first use, so code running during the static
// initialisation of another source file still finds constructed maps.
SRegistries& Registries() {
  static SRegistries r;
  return r;
}

// The returned function copies the tag, the representation and the name pointer, not the text
// behind it, so the name must outlive the registry; the string literals passed below do.
template <class T>
Make Prototype(std::uint32_t tag, int vr, const wchar_t* name) {
  return [tag, vr, name] { return std::make_unique<T>(tag, name, vr); };
}

// emplace leaves an existing entry alone: a second Add for the same pair is dropped without
// notice, so the first registration wins.
void Add(std::map<Key, Make>& map, std::uint16_t g, std::uint16_t e, Make make) {
  map.emplace(Key{g, e}, std::move(make));
}

std::once_flag g_built;

}  // namespace

void BuildDicomElementPrototypes() {
  std::call_once(g_built, [] {
    auto& image = Registries().image;
    auto& record = Registries().record;
    const struct {
      std::uint16_t g, e;
    } plainImage[] = {{0x0002, 0x0002}, {0x0002, 0x0003}, {0x0002, 0x0010}, {0x0002, 0x0012},
                      {0x0004, 0x1512}, {0x0004, 0x1510}, {0x0004, 0x1511}, {0x0008, 0x0005},
                      {0x0008, 0x0016}, {0x0008, 0x0018}, {0x0008, 0x0050}, {0x0008, 0x0060},
                      {0x0020, 0x000D}, {0x0020, 0x000E}, {0x0020, 0x0010}, {0x0010, 0x0020},
                      {0x0018, 0x0040}, {0x0018, 0x1063}, {0x0054, 0x1001}};
    for (const auto& t : plainImage)
      Add(image, t.g, t.e, Prototype<CDicomElement_String>(DicomTag(t.g, t.e), VR_UNKNOWN, L""));
    Add(image, 0x0018, 0x0050, Prototype<CDicomElement_Double>(DicomTag(0x0018, 0x0050), VR_DS, L"Slice Thickness"));
    Add(image, 0x0010, 0x0010, Prototype<CDicomElement_Name>(DicomTag(0x0010, 0x0010), VR_PN, L""));
    Add(image, 0x0020, 0x0013, Prototype<CDicomElement_Int16>(DicomTag(0x0020, 0x0013), VR_US, L"Image ID Number"));
    Add(image, 0x0020, 0x0032,
        Prototype<CDicomElement_3dPoint>(DicomTag(0x0020, 0x0032), VR_UNKNOWN, L"Image Position Patient"));
    Add(image, 0x0020, 0x0037,
        Prototype<CDicomElement_ImageOrientation>(DicomTag(0x0020, 0x0037), VR_UNKNOWN, L"Image Orientation (Patient)"));
    Add(image, 0x0018, 0x9087, Prototype<CDicomElement_Double>(DicomTag(0x0018, 0x9087), VR_DS, L"Diffusion b value"));
    Add(image, 0x0028, 0x0004,
        Prototype<CDicomElement_String>(DicomTag(0x0028, 0x0004), VR_UNKNOWN, L"Photometric Interpretation"));
    Add(image, 0x0028, 0x0010, Prototype<CDicomElement_Int16>(DicomTag(0x0028, 0x0010), VR_US, L"Rows"));
    Add(image, 0x0028, 0x0011, Prototype<CDicomElement_Int16>(DicomTag(0x0028, 0x0011), VR_US, L"Columns"));
    Add(image, 0x0028, 0x0030, Prototype<CDicomElement_FPoint>(DicomTag(0x0028, 0x0030), VR_UNKNOWN, L"Pixel Spacing"));
    Add(image, 0x0028, 0x0100, Prototype<CDicomElement_Int16>(DicomTag(0x0028, 0x0100), VR_US, L"Bits Allocated"));
    Add(image, 0x0028, 0x0101, Prototype<CDicomElement_Int16>(DicomTag(0x0028, 0x0101), VR_US, L"Bits Stored"));
    Add(image, 0x0028, 0x0102, Prototype<CDicomElement_Int16>(DicomTag(0x0028, 0x0102), VR_US, L"High Bit"));
    Add(image, 0x0028, 0x0103,
        Prototype<CDicomElement_Boolean>(DicomTag(0x0028, 0x0103), VR_US, L"Pixel Representation"));
    Add(image, 0x0028, 0x1052, Prototype<CDicomElement_Double>(DicomTag(0x0028, 0x1052), VR_DS, L"Rescale Intercept"));
    Add(image, 0x0028, 0x1053, Prototype<CDicomElement_Double>(DicomTag(0x0028, 0x1053), VR_DS, L"Rescale Slope"));
    Add(image, 0x7FE0, 0x0010, Prototype<CDicomElement_Binary>(DicomTag(0x7FE0, 0x0010), VR_OW, L""));
    Add(image, 0x0008, 0x0023, Prototype<CDicomElement_Date>(DicomTag(0x0008, 0x0023), VR_DA, L"Image Date"));
    Add(image, 0x0008, 0x0033, Prototype<CDicomElement_Time>(DicomTag(0x0008, 0x0033), VR_TM, L"Image Time"));
    // Window Center and Window Width stay text: DICOM lets each hold several values separated by
    // backslashes, which a single number could not keep.
    Add(image, 0x0028, 0x1050, Prototype<CDicomElement_String>(DicomTag(0x0028, 0x1050), VR_UNKNOWN, L"Window Center"));
    Add(image, 0x0028, 0x1051, Prototype<CDicomElement_String>(DicomTag(0x0028, 0x1051), VR_UNKNOWN, L"Window Width"));
    const struct {
      std::uint16_t g, e;
    } plainRecord[] = {{0x0008, 0x0005}, {0x0004, 0x1430}, {0x0010, 0x0020}, {0x0010, 0x0030},
                       {0x0008, 0x0020}, {0x0008, 0x0050}, {0x0008, 0x0060}, {0x0008, 0x1030},
                       {0x0020, 0x0010}, {0x0004, 0x1500}};
    for (const auto& t : plainRecord)
      Add(record, t.g, t.e, Prototype<CDicomElement_String>(DicomTag(t.g, t.e), VR_UNKNOWN, L""));
    Add(record, 0x0010, 0x0010, Prototype<CDicomElement_Name>(DicomTag(0x0010, 0x0010), VR_PN, L""));
  });
}

std::unique_ptr<CDicomElement> CreateDicomElement(std::uint16_t group, std::uint16_t element,
                                                  bool directoryRecord) {
  // Called on every lookup so that no caller has to build the registries first; after the first
  // time it costs only the flag check.
  BuildDicomElementPrototypes();
  const auto& map = directoryRecord ? Registries().record : Registries().image;
  const auto it = map.find(Key{group, element});
  return it == map.end() ? nullptr : it->second();
}
