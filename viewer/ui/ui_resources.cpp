/*
 * Discards the pack's result, because linking needs only the reference.
 */
#include "viewer/ui/ui_resources.h"

#include <cstddef>

const unsigned char* ViewerUiResourcePack(std::size_t* size);

void KeepUiResourcesLinked() {
  (void)ViewerUiResourcePack(nullptr);
}
