// Small records and functions the data model shares: the cross-reference record of an image,
// patient-age texts, an owning byte buffer with gzip packing, file references against a base
// path, registry-path clean-up, hexadecimal reading, a cyclic index step and numeric
// environment switches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "viewer/foundation/date_time.h"

// The cross-reference record of an image. Text form "%f %f %f %f %f": the four coordinates
// and the fifth value.
struct SCrossReference {
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  bool set = false;
  std::wstring text;
  double fifth = 0.2;
  bool enabled = true;

  void Reset() { *this = SCrossReference(); }
  // Sets both flags and the defaults, then reads the five numbers; true when all five were
  // read (those not read keep the defaults).
  bool SetFromText(const std::wstring& value);
  std::wstring GetText() const;
  friend bool operator==(const SCrossReference&, const SCrossReference&) = default;
};

// The key prefix of the records in an image envelope's section ("CrossRef#" and the index).
inline constexpr const wchar_t* kCrossReferenceKey = L"CrossRef#";

// The age in whole years ("%d"), or with a unit (AgeWithUnitText); empty for an unusable
// birth date. Without a reference date the current local date and time is used.
std::wstring PatientAgeText(const DateValue& birth, const std::optional<DateValue>& reference,
                            bool withUnit);
// "<n>D", "<n>W", "<n>M" or "<n>Y"; empty when either date is unusable.
std::wstring AgeWithUnitText(const DateValue& birth, const DateValue& reference);
// The date of the calendar day (midnight); invalid when the day does not exist.
void SetDateChecked(DateValue& date, int year, int month, int day);

// A byte buffer that may own its memory; moved, never copied.
struct SByteBuffer {
  std::uint8_t* data = nullptr;
  std::int32_t length = 0;
  bool owns = true;

  SByteBuffer() = default;
  SByteBuffer(std::uint8_t* bytes, std::int32_t size, bool owning)
      : data(bytes), length(size), owns(owning) {}
  SByteBuffer(SByteBuffer&& other) noexcept;
  SByteBuffer& operator=(SByteBuffer&& other) noexcept;
  SByteBuffer(const SByteBuffer&) = delete;
  SByteBuffer& operator=(const SByteBuffer&) = delete;
  ~SByteBuffer() { Free(); }

  // Frees the own data and allocates (and owns) count bytes; null for a count below 1.
  std::uint8_t* Allocate(std::int32_t count);
  bool IsEmpty() const { return length == 0 || data == nullptr; }
  // Frees the own data and leaves the buffer empty.
  void Free();
};

// The gzip stream (RFC 1952) of the bytes at zlib's default settings; an empty buffer when
// packing cannot start.
SByteBuffer GzipPack(const void* data, std::int32_t length);

// The reference resolved against the base path (drives and both separators as on Windows);
// an absolute reference with a drive is returned as it is.
std::wstring ResolvePath(const std::wstring& base, const std::wstring& reference);
bool IsPathSeparator(wchar_t c);
// Every run of "\" and "/" becomes its first character.
void CollapseSeparators(std::wstring& text);
// Hexadecimal with an optional "0x"; 4294967295 for any other character, 0 for empty text.
std::uint32_t ParseHex(const std::wstring& text);
// Steps an index in 1..count-1 cyclically; the index itself for index or step 0 or count < 3.
int CyclicIndex(int index, int step, int count);
// The variable's value (empty when not set); true when it reads as an integer above 0.
bool ReadEnvironmentSwitch(const wchar_t* name, std::wstring& value);
