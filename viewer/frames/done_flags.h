// The done mask: one bit per configured Done action, as controllers send and receive it.
#pragma once

namespace Config {
class CDefaultDoneButton;
}
using Config::CDefaultDoneButton;

// Bits: 0 SavePS, 2 MarkDictated, 3 MarkReviewed, 4 SaveKeyImages, 5 SaveNewSeries,
// 6 PrintKeyImages, 7 Exit, 8 Minimize, 9 Apply PS on Startup, 10 MarkQCed, 11 SaveVq3DState.
unsigned int DoneFlagsMask(const CDefaultDoneButton& done);
// Sets the flags of the mask's bits ("SaveCOMP" keeps its value).
void SetDoneFlagsFromMask(CDefaultDoneButton& done, unsigned int mask);
