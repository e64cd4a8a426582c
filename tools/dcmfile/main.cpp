// dcmfile: reads, writes and copies DICOM files as the viewer's own data set does.
//
//   dcmfile dump IN                 the text section of the dictionary walk
//   dcmfile dumpall IN              every element of the keep-everything walk, nested
//   dcmfile save IN OUT             loaded whole and written again
//   dcmfile replace IN OUT (gggg,eeee)=value...   copied with replaced text elements
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "viewer/model/dicom_file.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: dcmfile dump IN | dumpall IN | save IN OUT | "
               "replace IN OUT (gggg,eeee)=value...\n");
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
      std::printf("%*s(fffe,e000) item\n", depth * 2 + 2, "");
      for (const auto& child : item->elements)
        if (child) Print(*child, depth + 2);
    }
    return;
  }
  if (auto* pixels = dynamic_cast<const CDicomElement_PixelData*>(&e);
      pixels && pixels->undefinedLength) {
    std::printf("%s %zu fragments\n", line.c_str(), pixels->fragments.size());
    return;
  }
  std::wstring values;
  for (const auto& v : e.GetValues(nullptr)) values += (values.empty() ? L"" : L"\\") + v;
  std::printf("%s #%zu [%s]\n", line.c_str(), e.value.size(), plat::WideToUtf8(values).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const std::wstring in = plat::Utf8ToWide(argv[2]);
  CDicomFile file;
  if (command == "dump") {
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
  if (argc < 4) return Usage();
  const std::wstring out = plat::Utf8ToWide(argv[3]);
  if (command == "save") {
    if (!file.LoadAllFromPath(in)) return 1;
    return file.SaveToPath(out) ? 0 : 1;
  }
  if (command == "replace") {
    std::vector<std::unique_ptr<CDicomElement>> owned;
    std::vector<CDicomElement*> replacements;
    for (int i = 4; i < argc; ++i) {
      unsigned group = 0, element = 0;
      int used = 0;
      if (std::sscanf(argv[i], "(%4x,%4x)=%n", &group, &element, &used) != 2 || used == 0)
        return Usage();
      auto e = std::make_unique<CDicomElement_String>(
          DicomTag(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(element)), L"",
          VR_UNKNOWN);
      e->SetText(plat::Utf8ToWide(argv[i] + used));
      replacements.push_back(e.get());
      owned.push_back(std::move(e));
    }
    return file.CopyWithReplacements(in, out, replacements) ? 0 : 1;
  }
  return Usage();
}
