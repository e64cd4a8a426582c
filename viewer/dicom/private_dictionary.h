// The system's private dictionary entries, consulted before the library's dictionary.
#pragma once

#include <cstdint>

#include "viewer/dicom/dicom_elements.h"

// The value representation and name of a private element of the system; false when the tag is
// not one of them.
bool LookupPrivateElement(std::uint32_t tag, int* vr, const char** name = nullptr);
