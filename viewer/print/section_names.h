// The image and overlay section names of the start-up reply and the study files
// ("IMAGE#<series>#<image>", "OVERLAY#<series>#<image>#<overlay>", numbered from 1), and an
// overlay section's place.
#pragma once

#include <string>

class CBasicControlSection;

// The outputs are the numbers less 1; false for any other name.
bool ParseImageSectionName(const std::wstring& name, int* series, int* image);
bool ParseOverlaySectionName(const std::wstring& name, int* series, int* image, int* overlay);
// A multi-frame overlay ("Number Of Frames" 2 or more) reports its frame count and, as its
// image, the section's "Image Frame Origin".
bool ParseOverlaySection(CBasicControlSection& section, int* series, int* image, int* overlay,
                         int* frameCount);
