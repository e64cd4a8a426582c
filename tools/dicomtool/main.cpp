// dicomtool: DICOM objects through the viewer's element functions over CTN.
//   dicomtool dump FILE                         elements with decoded texts, items indented
//   dicomtool replace FILE OUT RECORD           identities from a record of key=value lines
//   dicomtool strip FILE OUT                    private elements removed (also inside items)
//   dicomtool newuids FILE OUT STUDY SERIES     copy with new SOP Instance UID
//   dicomtool convert FILE OUT SWITCHES         re-encoded by the outside converter
//   dicomtool gsps-export DESCRIPTION OUT       graphic and text objects from a description
//   dicomtool gsps-import FILE                  the description of a state's objects
// Description lines: "graphic TYPE FILLED x y x y ..." and "text X1 Y1 X2 Y2 TEXT".
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/cache/guid_manager.h"
#include "viewer/dicom/dicom_module.h"
#include "viewer/dicom/element_functions.h"
#include "viewer/dicom/graphic_annotation_modules.h"
#include "viewer/dicom/identity_replacement.h"

namespace {

std::wstring W(const std::string& s) { return plat::Utf8ToWide(s); }
std::string U(const std::wstring& s) { return plat::WideToUtf8(s); }

int Usage() {
  std::cerr << "usage: dicomtool dump FILE | replace FILE OUT RECORD | strip FILE OUT |\n"
               "       newuids FILE OUT STUDY SERIES | convert FILE OUT SWITCHES |\n"
               "       gsps-export DESCRIPTION OUT | gsps-import FILE\n";
  return 2;
}

// Holds an open DICOM object for the length of a scope, so each early return closes it. The
// overloaded & yields the address of the handle, which lets &o go straight into the element
// functions. Hand it on by address, as a copy would close the same handle again.
class Object {
 public:
  explicit Object(const std::string& path) : m_object(DicomOpenFile(W(path))) {}
  ~Object() { DicomCloseObject(&m_object); }
  CtnObject* operator&() { return &m_object; }
  bool Ok() const { return m_object != nullptr; }

 private:
  CtnObject m_object;
};

// The representation decides the form: a note for sequences, a byte count for binary data, numbers
// joined by backslashes, and bracketed decoded text for the rest.
std::string ValueText(CtnObject* object, const SDicomElementRecord& r, const std::wstring& cs) {
  switch (r.vr) {
    case VR_SQ:
      return "(sequence)";
    case VR_OB:
    case VR_OW:
    case VR_UN:
    case VR_OT:
    case VR_OF:
      return "(" + std::to_string(r.length) + " bytes)";
    case VR_FD:
    case VR_FL:
    case VR_SL:
    case VR_DS: {
      std::string out;
      for (double d : DicomGetDoubles(object, r.tag, 2)) {
        char b[64];
        // %g keeps six significant digits, so 0.123456789 is shown as 0.123457. The backslash is
        // left out before the first value.
        std::snprintf(b, sizeof b, "%s%g", out.empty() ? "" : "\\", d);
        out += b;
      }
      return out;
    }
    case VR_US:
    case VR_SS:
    case VR_IS: {
      std::string out;
      for (std::int64_t v : DicomGetIntegers(object, r.tag)) out += (out.empty() ? "" : "\\") + std::to_string(v);
      return out;
    }
    case VR_UL: {
      std::string text;
      DicomGetValueText(object, r.tag, &text, nullptr);
      // A single number is printed here, whereas the numeric cases above go through a list of
      // values.
      return std::to_string(static_cast<std::uint32_t>(DicomGetNumber(object, r.tag, 0)));
    }
    default:
      return "[" + U(DicomGetTextDecoded(object, r.tag, cs)) + "]";
  }
}

// Prints a data set and calls itself for the items of sequences. Elements at level 0 have no
// indent, the "item" line below them gets 2 spaces and the elements of that item 4.
void Dump(CtnObject* object, const std::wstring& inherited, int level) {
  std::wstring cs = DicomGetSpecificCharacterSet(object);
  // An item that names no character set uses that of the data set around it; without this its
  // texts would be decoded with an empty one. The result is passed down to nested items in turn.
  if (cs.empty()) cs = inherited;
  for (const SDicomElementRecord& r : DicomListElements(object)) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "(%04x,%04x)", r.tag >> 16, r.tag & 0xFFFF);
    // The position in this table is the numeric value of the representation, so its order must
    // follow the VR constants. It has 32 entries, and the bound in the check below must change
    // together with it.
    static const char* const kVr[] = {"AE", "AS", "AT", "CS", "DA", "DD", "DS", "FD", "FL", "IS", "LO",
                                      "LT", "OT", "OF", "SH", "SL", "SQ", "SS", "ST", "TM", "UI", "UL",
                                      "UN", "US", "RET", "CTX", "PN", "OB", "OW", "DT", "DLM", "UT"};
    const char* vr = r.vr >= 0 && r.vr < 32 ? kVr[r.vr] : "??";
    std::cout << std::string(static_cast<std::size_t>(level) * 2, ' ') << tag << " " << vr << " "
              << ValueText(object, r, cs) << "\n";
    if (r.vr == VR_SQ)
      for (CtnObject* item : SequenceItems(object, r.tag)) {
        std::cout << std::string(static_cast<std::size_t>(level + 1) * 2, ' ') << "item\n";
        Dump(item, cs, level + 2);
      }
  }
}

// Reads key=value lines into a map. The first equals sign splits the line, so a value may contain
// more of them. Nothing is trimmed: spaces around the sign belong to the key or the value. When a
// key is repeated, the last line wins.
std::map<std::string, std::wstring> ReadRecord(const std::string& path) {
  std::map<std::string, std::wstring> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    // The first character is looked at only after an equals sign was found, so an empty line is
    // skipped before that.
    if (eq == std::string::npos || line[0] == '#') continue;
    out[line.substr(0, eq)] = W(line.substr(eq + 1));
  }
  return out;
}

// Changes the object in memory in four steps, from patient to image, and writes OUT at the end. A
// record that cannot be read does not stop it: the map is then empty.
int Replace(const std::string& file, const std::string& out, const std::string& recordPath) {
  Object o(file);
  if (!o.Ok()) return 1;
  // Looking up a key that the record lacks gives an empty string, so missing and empty keys reach
  // the replacement functions alike.
  auto r = ReadRecord(recordPath);
  SDicomPatientReplacement patient;
  patient.patientName = r["patientName"];
  patient.patientId = r["patientId"];
  patient.otherPatientNames = r["otherPatientNames"];
  patient.otherPatientIds = r["otherPatientIds"];
  patient.birthDate = DicomParseDate(r["birthDate"]);
  SDicomStudyReplacement study;
  study.zavazuionNumber = r["zavazuionNumber"];
  study.studyDescription = r["studyDescription"];
  study.referringPhysicianName = r["referringPhysicianName"];
  study.institutionName = r["institutionName"];
  study.studyInstanceUid = r["studyInstanceUid"];
  SDicomSeriesReplacement series;
  series.seriesDescription = r["seriesDescription"];
  series.seriesInstanceUid = r["seriesInstanceUid"];
  SDicomImageReplacement image;
  image.sopInstanceUid = r["sopInstanceUid"];
  image.imageComments = r["imageComments"];
  DicomReplacePatient(&o, patient);
  DicomReplaceStudy(&o, study);
  DicomReplaceSeries(&o, series);
  DicomReplaceImage(&o, image);
  // Only the exact value 1 switches this on; "true" or "1 " with a trailing space does not.
  if (r["removePrivate"] == L"1") DicomRemovePrivateElements(&o);
  return DicomWritePart10File(&o, W(out)) ? 0 : 1;
}

std::string Number(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// Builds a small presentation state from the description. The elements are given the root when
// they are made, which is how the single export call at the end reaches them, so the root has to
// be declared first.
int GspsExport(const std::string& description, const std::string& out) {
  CDicomModule root(L"root");
  TDicomString sopClass(DcmTag(8, 0x16), &root), sopInstance(DcmTag(8, 0x18), &root);
  TSequenceVector<SGraphicAnnotationSequenceModule> annotations(DcmTag(0x70, 0x01), &root);
  // The SOP class of a Grayscale Softcopy Presentation State.
  sopClass.Set(L"1.2.840.10008.5.1.4.1.1.11.1");
  const std::wstring uid = NewUid();
  // When no identifier could be made, a fixed one is written so that the instance UID is not left
  // empty.
  sopInstance.Set(uid.empty() ? L"1.2.276.0.723342523.9" : uid);
  auto* item = new SGraphicAnnotationSequenceModule;
  item->graphicLayer.Set(L"LAYER");
  std::ifstream in(description);
  std::string line;
  // Each line becomes one object, and a line starting with any other word is passed over.
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "graphic") {
      std::string type, filled;
      words >> type >> filled;
      // Coordinates are taken in pairs until a read fails, so a last x without a y is dropped.
      // "graphic POLYLINE N 1 1 5 5" gives two points.
      std::vector<FPoint> points;
      double x, y;
      while (words >> x >> y) points.push_back({x, y});
      auto* g = new SGraphicObjectModule;
      g->graphicAnnotationUnits.Set(L"PIXEL");
      g->graphicDimensions.Set(2);
      // Counts points and not coordinates: four numbers on the line give 2.
      g->numberOfGraphicPoints.Set(static_cast<int>(points.size()));
      g->graphicData.Set(points);
      g->graphicType.Set(W(type));
      g->graphicFilled.Set(W(filled));
      item->graphicObjects.AddItem(g);
    } else if (kind == "text") {
      double x1, y1, x2, y2;
      words >> x1 >> y1 >> x2 >> y2;
      std::string text;
      // Skips the blanks after the last coordinate and takes the rest of the line, so the text may
      // contain spaces. "text 10 20 110 40 Left lung" gives a box from (10,20) to (110,40) with
      // "Left lung" in it.
      std::getline(words >> std::ws, text);
      auto* t = new STextObjectModule;
      t->boundingBoxUnits.Set(L"PIXEL");
      t->boundingBoxTopLeft.Set({x1, y1});
      t->boundingBoxBottomRight.Set({x2, y2});
      t->boundingBoxJustification.Set(L"LEFT");
      t->unformattedTextValue.Set(W(text));
      item->textObjects.AddItem(t);
    }
  }
  // All objects share this one item and its layer. It is added even when the description held no
  // usable line.
  annotations.AddItem(item);
  return root.ExportToFile(W(out), kDcmPart10 | kDcmExplicitLittle) ? 0 : 1;
}

// Prints the objects in the line format that GspsExport reads. The objects of all annotation items
// run together in one list without their layers, and coordinates are rounded by Number().
int GspsImport(const std::string& file) {
  CDicomModule root(L"root");
  TSequenceVector<SGraphicAnnotationSequenceModule> annotations(DcmTag(0x70, 0x01), &root);
  if (!root.ImportFromFile(W(file), 0)) return 1;
  for (std::size_t a = 0; a < annotations.GetItemCount(); ++a) {
    const SGraphicAnnotationSequenceModule* item = annotations.GetItem(a);
    for (std::size_t i = 0; i < item->graphicObjects.GetItemCount(); ++i) {
      const SGraphicObjectModule* g = item->graphicObjects.GetItem(i);
      // A missing fill flag is printed as N, because the export expects a word in that place and
      // would otherwise take the first coordinate for it.
      std::cout << "graphic " << U(g->graphicType.Value()) << " "
                << (g->graphicFilled.IsNull() ? "N" : U(g->graphicFilled.Value()));
      for (const FPoint& p : g->graphicData.Value()) std::cout << " " << Number(p.x) << " " << Number(p.y);
      std::cout << "\n";
    }
    for (std::size_t i = 0; i < item->textObjects.GetItemCount(); ++i) {
      const STextObjectModule* t = item->textObjects.GetItem(i);
      const FPoint tl = t->boundingBoxTopLeft.Value(), br = t->boundingBoxBottomRight.Value();
      std::cout << "text " << Number(tl.x) << " " << Number(tl.y) << " " << Number(br.x) << " "
                << Number(br.y) << " " << U(t->unformattedTextValue.Value()) << "\n";
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  SServerZavazuInfo local;
  local.transportKind = 6;
  CGuidManager uids(local);
  // Set before any command runs, since GspsExport asks for a new UID.
  SetUidGenerator(&uids);
  int result = 2;
  // This command and gsps-import accept extra words, while the others demand their exact number of
  // arguments.
  if (command == "dump") {
    Object o(argv[2]);
    if (!o.Ok()) {
      std::cerr << "cannot read " << argv[2] << "\n";
      result = 1;
    } else {
      Dump(&o, L"", 0);
      result = 0;
    }
  } else if (command == "replace" && argc == 5) {
    result = Replace(argv[2], argv[3], argv[4]);
  } else if (command == "strip" && argc == 4) {
    Object o(argv[2]);
    // The chain stops at the first step that fails, so nothing is written unless the file was
    // opened and the removal succeeded.
    result = o.Ok() && DicomRemovePrivateElements(&o) && DicomWritePart10File(&o, W(argv[3])) ? 0 : 1;
  } else if (command == "newuids" && argc == 6) {
    Object o(argv[2]);
    std::wstring sop;
    // The new SOP Instance UID comes back through the last argument. It is printed whenever the
    // copy was made, even if writing it then fails.
    CtnObject copy = o.Ok() ? DicomCopyWithNewUids(&o, W(argv[4]), W(argv[5]), &sop) : nullptr;
    result = copy && DicomWritePart10File(&copy, W(argv[3])) ? 0 : 1;
    if (copy) std::cout << U(sop) << "\n";
    // The copy is a bare handle and has to be closed by hand, while the source is closed by its
    // Object.
    DicomCloseObject(&copy);
  } else if (command == "convert" && argc == 5) {
    std::ifstream in(argv[2], std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    result = 1;
    // The converter works on the vector in place, so the bytes written below are its result. An
    // unreadable or empty input leaves the vector empty and skips the tool, with 1 as the exit
    // code.
    if (!bytes.empty() && ConvertWithOutsideTool(bytes, W(argv[4]))) {
      std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
      result = 0;
    }
  } else if (command == "gsps-export" && argc == 4) {
    result = GspsExport(argv[2], argv[3]);
  } else if (command == "gsps-import") {
    result = GspsImport(argv[2]);
  } else {
    return Usage();
  }
  // Takes the pointer back before uids, a local of main, is destroyed on return.
  SetUidGenerator(nullptr);
  return result;
}
