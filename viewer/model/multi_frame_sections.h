// Multi-frame images and overlays of a study file split into one section per frame:
// "IMAGE#s#i" and "OVERLAY#s#i#o" (numbers from 1), recognised without regard to case.
#pragma once

#include <memory>
#include <string>

class CControlFileModel;
class CBasicControlSection;

// The 0-based series and image indices of an image section name; false for any other name.
bool ParseImageSectionName(const std::wstring& name, int& series, int& image);
// The same with the overlay index.
bool ParseOverlaySectionName(const std::wstring& name, int& series, int& image, int& overlay);

// Adds a copy of the section to each file that has no section of its name (either may be
// null).
void AddSectionToFiles(CBasicControlSection& section, CControlFileModel* first,
                       CControlFileModel* second);

// Parse-time split of one image section of "NUMBER_OF_FRAMES" 2 or more into the frame
// sections IMAGE#s#2 ... IMAGE#s#n, the first frame replacing IMAGE#s#1.
void SplitMultiFrameImage(CControlFileModel* file, CBasicControlSection* section);
// Parse-time split of the overlays of image 1 of a series (overlay numbers 1 to 128, up to the
// first missing one) into overlays of the frame images, added to both files.
void SplitMultiFrameOverlays(CControlFileModel& first, CControlFileModel* second, int seriesIndex);
// An overlay section arriving after parsing: one overlay per frame image (or the section
// itself for one frame), added to both files.
void AddOverlaySectionToFiles(CBasicControlSection& section, CControlFileModel& first,
                              CControlFileModel* second);
// The exploder's record of frame f of the image section of series s, image i: null when the
// name cannot be built.
std::unique_ptr<CBasicControlSection> BuildFrameSection(const CBasicControlSection& section,
                                                        int series, int image, int frame);
