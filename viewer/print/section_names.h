// An overlay section's place: the start-up reply's and study files' "OVERLAY#s#i#o" sections,
// a multi-frame overlay reporting its frame count and frame origin. The names themselves are
// parsed by the data model (ParseImageSectionName, ParseOverlaySectionName).
#pragma once

#include "viewer/model/multi_frame_sections.h"

class CBasicControlSection;

// The outputs are the name's numbers less 1; a multi-frame overlay ("Number Of Frames" 2 or
// more) reports its frame count and, as its image, the section's "Image Frame Origin".
bool ParseOverlaySection(CBasicControlSection& section, int* series, int* image, int* overlay,
                         int* frameCount);
