// The viewer's DICOM data set reader: a stream read by the dictionary walk and by the
// keep-everything walk, written as Part 10 and read again, written as a text section, and
// copied with replaced elements (a name, a UID and the character set); the same stream read as
// a media directory and its studies listed.
//
// Input: a DICOM stream, with or without the Part 10 preamble.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "viewer/model/dicom_element.h"
#include "viewer/model/dicom_file.h"
#include "viewer/model/dicomdir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zorfuzz::kMaxInput) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CDicomFile::IsPart10(bytes.data(), bytes.size());

  CDicomFile dictionary;
  dictionary.LoadFromMemory(bytes.data(), bytes.size());
  std::wstring text;
  dictionary.WriteText(text, 1, 2);

  CDicomFile all;
  all.LoadAllFromMemory(bytes.data(), bytes.size());
  std::string written;
  if (all.WriteToBuffer(written)) {
    CDicomFile again;
    again.ParseAll(written.data(), written.size());
  }
  std::string header, pixels;
  all.WriteHeaderToBuffer(header);
  all.WritePixelDataToBuffer(pixels);

  CDicomElement_Name name(DicomTag(0x0010, 0x0010), L"Patient Name", VR_PN);
  name.SetText(L"Fuzz^Name\u00e9");
  CDicomElement_String uid(DicomTag(0x0008, 0x0018), L"", VR_UI);
  uid.SetText(L"1.2.3.4.5");
  CDicomElement_String charset(DicomTag(0x0008, 0x0005), L"", VR_CS);
  charset.SetText(L"ISO_IR 100");
  const std::vector<CDicomElement*> replacements{&charset, &name, &uid};
  std::string copy;
  if (CDicomFile().CopyWithReplacements(bytes, copy, replacements)) {
    CDicomFile copied;
    copied.LoadFromMemory(copy.data(), copy.size());
  }
  CDicomdir directory;
  directory.LoadFromMemory(bytes.data(), bytes.size());
  directory.ListStudies();
  return 0;
}
