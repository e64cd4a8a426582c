// The fast-scroll parameter triple the study and series layout settings keep as text
// ("mode, second, third"), and the names of its three modes.
#pragma once

#include <string>

struct FsscParams {
  int mode = 0;  // 0 average, 1 minimum, 2 maximum
  int second = 0;
  int third = 0;

  // Reads "%d, %d, %d". Fewer than two numbers: false, nothing changes. Otherwise the second
  // and third values are stored (the third is 5 when missing); a mode outside 0-2 then gives
  // false and leaves the mode as it was.
  bool Parse(const std::wstring& text);
  std::wstring Format() const;
  // "Average", "Minimum" or "Maximum" (translated once per process); empty for other modes.
  static std::wstring ModeName(int mode);
};
