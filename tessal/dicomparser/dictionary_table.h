// The data dictionary's table layout (dictionary_table.cpp holds the entries).
#pragma once

#include <cstdint>

#include "tessal/dicomparser/dictionary.h"

namespace dicomparser {

struct DictEntry {
  std::uint32_t tag;  // group << 16 | element; for the overlay table the element alone
  Vr vr;
};

#define V(x) MakeVr(#x[0], #x[1])

extern const DictEntry kDictionary[];
extern const unsigned kDictionarySize;
extern const DictEntry kOverlayDictionary[];
extern const unsigned kOverlayDictionarySize;

}  // namespace dicomparser
