// dcmfile: reads, writes and copies DICOM files as the viewer's own data set does.
//
//   dcmfile dump IN                 the text section of the dictionary walk
//   dcmfile dumpall IN              every element of the keep-everything walk, nested
//   dcmfile save IN OUT             loaded whole and written again
//   dcmfile replace IN OUT (gggg,eeee)=value...   copied with replaced text elements
//   dcmfile build RECORD.ini OUT    a CT image object from the [RECORD] section's keys (the
//                                   record's field names; "Pixel File" names the raw pixels)
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/foundation/control_file.h"
#include "viewer/model/dicom_builders.h"
#include "viewer/model/dicom_file.h"

namespace {

// The exit code 2 marks a wrong command line, while 1 stands for a read, build or write that
// failed.
int Usage() {
  std::fprintf(stderr,
               "usage: dcmfile dump IN | dumpall IN | save IN OUT | "
               "replace IN OUT (gggg,eeee)=value... | build RECORD.ini OUT\n");
  return 2;
}

void Print(const CDicomElement& e, int depth) {
  std::string line(static_cast<std::size_t>(depth) * 2, ' ');
  char head[64];
  std::snprintf(head, sizeof head, "(%04x,%04x) %s", e.Group(), e.Element(), DicomVrCode(e.vr));
  line += head;
  if (auto* seq = dynamic_cast<const CDicomElement_Sequence*>(&e)) {
    std::printf("%s %s, %zu items\n", line.c_str(), seq->undefinedLength ? "undefined" : "defined",
                seq->items.size());
    for (const auto& item : seq->items) {
      // The empty string is padded to the computed width, which is how the indent is made: depth 2
      // gives 6 spaces.
      std::printf("%*s(fffe,e000) item\n", depth * 2 + 2, "");
      for (const auto& child : item->elements)
        if (child) Print(*child, depth + 2);
    }
    return;
  }
  // Pixel data of defined length fails this test and is printed as an ordinary value below.
  if (auto* pixels = dynamic_cast<const CDicomElement_PixelData*>(&e);
      pixels && pixels->undefinedLength) {
    std::printf("%s %zu fragments\n", line.c_str(), pixels->fragments.size());
    return;
  }
  std::wstring values;
  for (const auto& v : e.GetValues(nullptr)) values += (values.empty() ? L"" : L"\\") + v;
  // The number after # is the size of the stored value, which can differ from the length of the
  // decoded text in brackets.
  std::printf("%s #%zu [%s]\n", line.c_str(), e.value.size(), plat::WideToUtf8(values).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const std::wstring in = plat::Utf8ToWide(argv[2]);
  CDicomFile file;
  if (command == "dump") {
    // The result is kept instead of being tested at once, so the text is written even after a
    // failed load and the exit code still tells of it.
    const bool ok = file.LoadFromPath(in);
    std::wstring text;
    file.WriteText(text, 1, 1);
    std::fputs(plat::WideToUtf8(text).c_str(), stdout);
    return ok ? 0 : 1;
  }
  if (command == "dumpall") {
    const bool ok = file.LoadAllFromPath(in);
    for (int i = 0; i < file.GetCount(); ++i)
      if (file.GetAt(i)) Print(*file.GetAt(i), 0);
    return ok ? 0 : 1;
  }
  // The two dump commands need no OUT and have returned by now; what follows reads argv[3].
  if (argc < 4) return Usage();
  const std::wstring out = plat::Utf8ToWide(argv[3]);
  if (command == "save") {
    if (!file.LoadAllFromPath(in)) return 1;
    return file.SaveToPath(out) ? 0 : 1;
  }
  if (command == "replace") {
    // Two parallel lists: owned keeps the elements alive and frees them at the end of this block,
    // and replacements passes plain pointers to the copy. The copy has to finish before owned
    // goes.
    std::vector<std::unique_ptr<CDicomElement>> owned;
    std::vector<CDicomElement*> replacements;
    for (int i = 4; i < argc; ++i) {
      unsigned group = 0, element = 0;
      int used = 0;
      // %n is not counted in the result, so 2 means that both numbers were read. It is reached
      // only after ")=" has matched, hence the test for 0. For "(0010,0010)=Doe" used becomes 12
      // and the value starts at "Doe"; nothing after the equals sign gives an empty value.
      if (std::sscanf(argv[i], "(%4x,%4x)=%n", &group, &element, &used) != 2 || used == 0)
        return Usage();
      auto e = std::make_unique<CDicomElement_String>(
          DicomTag(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(element)), L"",
          VR_UNKNOWN);
      e->SetText(plat::Utf8ToWide(argv[i] + used));
      replacements.push_back(e.get());
      // Moving the unique_ptr leaves the element where it is, so the pointer stored just before
      // stays valid, also when the vector grows.
      owned.push_back(std::move(e));
    }
    return file.CopyWithReplacements(in, out, replacements) ? 0 : 1;
  }
  if (command == "build") {
    CBasicConfigFileLoader ini;
    if (!ini.LoadControlFile(in, false, true)) return 1;
    CBasicControlSection* s = ini.FindSection(L"RECORD");
    if (!s) return 1;
    // The empty default makes a missing key and an empty one look alike in the record.
    const auto text = [&](const wchar_t* key) { return s->GetData(key, L""); };
    SDicomImageRecord r;
    r.stationName = text(L"Station Name");
    r.institutionName = text(L"Institution Name");
    r.patientName = text(L"Patient Name");
    r.patientId = text(L"Patient ID");
    r.patientBirthDate = text(L"Patient Birth Date");
    r.patientSex = text(L"Patient Sex");
    r.patientAge = text(L"Patient Age");
    r.studyInstanceUid = text(L"Study Instance UID");
    r.studyId = text(L"Study ID");
    r.studyDate = text(L"Study Date");
    r.studyTime = text(L"Study Time");
    r.zavazuionNumber = text(L"Zavazuion Number");
    r.studyDescription = text(L"Study Description");
    r.referringPhysician = text(L"Referring Physician Name");
    r.modality = text(L"Modality");
    r.seriesDescription = text(L"Series Description");
    r.seriesNumber = text(L"Series Number");
    r.columns = s->GetIntData(L"Columns", 0);
    r.rows = s->GetIntData(L"Rows", 0);
    // Without these keys the record describes 16-bit unsigned grey pixels. High Bit is not derived
    // from Bits Stored, so a record with 12 stored bits must also say 11 here.
    r.bitsAllocated = s->GetIntData(L"Bits Allocated", 16);
    r.bitsStored = s->GetIntData(L"Bits Stored", 16);
    r.highBit = s->GetIntData(L"High Bit", 15);
    r.pixelRepresentation = s->GetBoolData(L"Pixel Representation", false);
    r.photometric = s->GetData(L"Photometric Interpretation", L"MONOCHROME2");
    r.samplesPerPixel = s->GetIntData(L"Samples Per Pixel", 1);
    r.planarConfiguration = s->GetIntData(L"Planar Configuration", 0);
    r.sliceThickness = s->GetIntData(L"Slice Thickness", 0);
    r.rescaleSlope = s->GetDoubleData(L"Rescale Slope", 1);
    r.rescaleIntercept = s->GetDoubleData(L"Rescale Intercept", 0);
    r.imagePosition = text(L"Image Position");
    r.imageOrientation = text(L"Image Orientation");
    r.pixelSpacing = text(L"Pixel Spacing");
    r.bValue = text(L"Diffusion b value");
    std::string pixels;
    // A record without "Pixel File" goes on with a pixel length of 0; a file that is named but
    // cannot be read ends the command.
    if (!text(L"Pixel File").empty() && !ReadWholeFile(text(L"Pixel File"), pixels)) return 1;
    // The record points into the string, which therefore must stay alive and unchanged until the
    // object has been built.
    r.pixels = pixels.data();
    r.pixelLength = pixels.size();
    SServerZavazuInfo local;
    local.transportKind = TRANSPORT_I5_ADAPTOR;  // identifiers made here
    CGuidManager uids(local);
    // The save is tried only after a successful build, so a failed build leaves OUT untouched.
    return BuildFromImageRecord(file, r, uids) && file.SaveToPath(out) ? 0 : 1;
  }
  return Usage();
}
