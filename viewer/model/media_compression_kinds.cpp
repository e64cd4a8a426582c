/*
 * Maps compression kinds to codec numbers by a fixed switch.
 */
#include "viewer/model/media_compression_kinds.h"

int MediaCodecId(int kind) {
  switch (kind) {
    case 9: case 21: case 22: case 23: return 6;
    case 10: return 5;
    case 11: return 1;
    case 12: case 14: return 13;
    case 13: case 16: return 15;
    case 15: return 14;
    case 18: case 19: return 10;
    case 20: return 12;
    default: return 7;
  }
}

// Kind 17 counts as lossy although MediaCodecId gives it the default 7.
bool IsLossyCompressionKind(int kind) {
  return kind == 12 || kind == 14 || kind == 15 || kind == 17 || kind == 19;
}
