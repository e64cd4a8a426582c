// The module's translated texts (resources/en/viewer_dicom.rc).
#pragma once

#include <string>

std::wstring DicomText(unsigned int id);
