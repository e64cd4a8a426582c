// The controls' built-in English resources (resources/en/viewer_ui.rc): the users of its
// strings and templates call this so that the pack stays linked into the program.
#pragma once

void KeepUiResourcesLinked();
