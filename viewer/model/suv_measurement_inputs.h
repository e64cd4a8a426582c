// The patient and series attributes of a PET header that the SUV factors read, as the
// viewer's attribute table names them, from the mapped values of its elements.
#pragma once

#include <string>

#include "viewer/foundation/control_section.h"
#include "viewer/model/attribute_mapping.h"
#include "viewer/model/metadata.h"

// (A bridge for the tools and tests until the attribute-list reader of the image headers fills
// the attribute tables.)
namespace SuvInputs {

inline void AddIfAny(CControlSectionModel& section, const wchar_t* name, const std::wstring& text) {
  if (!text.empty()) section.AddEntry(name, text);
}

inline void FillSuvAttributes(const CMetaData& metadata, CControlSectionModel& patient,
                              CControlSectionModel& series) {
  CMappingManager* mapping = CMappingManager::GetInstance();
  auto mapped = [&](std::uint32_t key) { return mapping->GetMappedValue(&metadata, key, nullptr); };
  AddIfAny(patient, L"Patient Weight", mapped(0x00101030u));
  AddIfAny(patient, L"Patient Size", mapped(0x00101020u));
  AddIfAny(patient, L"Patient Sex", mapped(0x00100040u));
  AddIfAny(series, L"Series Date", mapped(0x00080021u));
  AddIfAny(series, L"Series Time", mapped(0x00080031u));
  const SMetaDataNode* radiopharmaceutical = metadata.FindElement(0x00540016u);
  if (!radiopharmaceutical) return;
  std::wstring text;
  if (radiopharmaceutical->FindValue(0x00181072u, text)) {
    // The start time as the time mapping gives it.
    CMetaData start;
    start.SetElement(SMetaDataNode{0x00181072u, text, {}});
    AddIfAny(series, L"SUV Start Time", mapping->GetMappedValue(&start, 0x00181072u, nullptr));
  }
  if (radiopharmaceutical->FindValue(0x00181075u, text)) AddIfAny(series, L"SUV Half Life", text);
  if (radiopharmaceutical->FindValue(0x00181074u, text)) AddIfAny(series, L"SUV Total Dose", text);
}

}  // namespace SuvInputs
