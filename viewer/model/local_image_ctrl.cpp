/*
 * Sets the kind and image type values for two sorts of viewer-made images and joins the values
 * into the text that a local slice reads.
 */
#include "viewer/model/local_image_ctrl.h"

void SLocalImageCtrl::SetScannedDocument(const wchar_t* name) {
  imageType[0] = L"ORIGINAL";
  imageType[1] = L"PRIMARY";
  imageType[2] = L"MV SCAN DOC";
  imageType[3] = name ? name : L"";
  kind = 1;
}

void SLocalImageCtrl::SetKeyImageCapture() {
  imageType[3].clear();
  imageType[0] = L"DERIVED";
  imageType[1] = L"SECONDARY";
  imageType[2] = L"MV KEY IMAGES";
  imageType[3] = L"MV SCREENSHOT";
  kind = 2;
}

std::wstring SLocalImageCtrl::GetImageTypeText() const {
  std::wstring text;
  for (const std::wstring& value : imageType) {
    if (value.empty()) continue;
    // The separator goes before later values only, so dropped empty values leave no double
    // backslash.
    if (!text.empty()) text += L'\\';
    text += value;
  }
  return text;
}
