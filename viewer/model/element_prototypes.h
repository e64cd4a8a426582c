// The typed elements a reader makes of the few attributes the viewer needs: one registry for
// image files and one for the records of a media directory, each a tag to a prototype.
#pragma once

#include <cstdint>
#include <memory>

class CDicomElement;

// A new element of the prototype's class, tag, representation and display name; null for a
// tag the registry does not hold.
std::unique_ptr<CDicomElement> CreateDicomElement(std::uint16_t group, std::uint16_t element,
                                                  bool directoryRecord);
// Fills both registries (once; later calls do nothing).
void BuildDicomElementPrototypes();
