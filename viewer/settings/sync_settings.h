// The process-wide synchronisation settings of the series windows (flags word with the method,
// the off bit and the inter-studies bit; the pending reset; W/L, FOV and size coupling), and
// the switches the documents and views read while windows are rearranged.
#pragma once

#include <atomic>
#include <cstdint>

struct SyncSettings {
  enum SyncMethod : std::uint32_t {
    kAbsoluteNumber = 0,
    kRelativeNumber = 1,
    kAbsolutePosition = 2,
    kRelativePosition = 3,
    kRegistration = 4,
  };
  static constexpr std::uint32_t kMethodMask = 0x0F;
  static constexpr std::uint32_t kOff = 0x10;
  static constexpr std::uint32_t kInterStudies = 0x20;

  // Written and read on the user-interface thread.
  static inline std::uint32_t syncFlags = 0;
  static inline bool syncResetPending = false;
  static inline bool wlSync = false;
  static inline bool fovSync = false;
  static inline bool sizeSync = false;

  static std::uint32_t Method() { return syncFlags & kMethodMask; }
  static bool IsOn() { return (syncFlags & kOff) == 0; }
  static bool IsInterStudies() { return (syncFlags & kInterStudies) != 0; }

  // Cleared while documents are copied or windows rearranged, and during the cardio frame
  // scroll (the cross-reference switch too).
  static inline std::atomic<bool> syncEventsEnabled{true};
  static inline std::atomic<bool> crossRefUpdatesEnabled{true};
  static inline std::atomic<bool> layoutStable{true};
  // True while the triangulation command runs.
  static inline std::atomic<bool> triangulationActive{false};
};
