// The translation engine and the translated message box as these foundations call them; both
// live in the viewer core.
#pragma once

#include "viewer/core/trans_box.h"
#include "viewer/core/trans_engine.h"

// The program's own English text of an id these foundations use; null for another id.
const wchar_t* FoundationEnglishText(unsigned int id);
