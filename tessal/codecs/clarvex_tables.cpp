/*
 * Builds lookup tables for the bit length of a difference from -1024 to 1023 under eleven
 * descriptors, numbered 0 to 10. Short range lists are expanded on first use into one array per
 * descriptor, and pairs of those arrays are then packed into 32-bit cost entries. DescriptorLength
 * reads one length, while CostTable hands out a whole packed table. Nothing is modified after
 * construction, so both functions share one read-only instance.
 */
#include <array>
#include <cstddef>

#include "tessal/codecs/clarvex_coder.h"

namespace clarvex {
namespace {

// Both ends are inclusive. Ranges may overlap, as they do for 0 in kD1 to kD9; Fill lets the later
// row win, and the overlapping rows agree on the length.
struct Range {
  int16_t lo;
  int16_t hi;
  int8_t length;
};

// Lengths of every difference per descriptor, range by range.
constexpr Range kD0[] = {{0, 0, 1},        {1, 1, 3},      {-1, -1, 3},      {2, 3, 5},
                         {-3, -2, 5},      {4, 7, 7},      {-7, -4, 7},      {8, 15, 9},
                         {-15, -8, 9},     {16, 31, 11},   {-31, -16, 11},   {32, 63, 13},
                         {-63, -32, 13},   {64, 127, 15},  {-127, -64, 15},  {128, 255, 17},
                         {-255, -128, 17}, {256, 511, 19}, {-511, -256, 19}, {512, 1023, 27},
                         {-1024, -512, 27}};
constexpr Range kD1[] = {{0, 0, 3},       {-2, 1, 3},        {2, 5, 5},        {-6, -3, 5},
                         {6, 13, 7},      {-14, -7, 7},      {14, 29, 9},      {-30, -15, 9},
                         {30, 61, 11},    {-62, -31, 11},    {62, 125, 13},    {-126, -63, 13},
                         {126, 253, 15},  {-254, -127, 15},  {254, 509, 17},   {-510, -255, 17},
                         {510, 1021, 19}, {-1022, -511, 19}, {1022, 1023, 26}, {-1024, -1023, 26}};
constexpr Range kD2[] = {{0, 0, 4},        {-4, 3, 4},        {4, 11, 6},      {-12, -5, 6},
                         {12, 27, 8},      {-28, -13, 8},     {28, 59, 10},    {-60, -29, 10},
                         {60, 123, 12},    {-124, -61, 12},   {124, 251, 14},  {-252, -125, 14},
                         {252, 507, 16},   {-508, -253, 16},  {508, 1019, 18}, {-1020, -509, 18},
                         {1020, 1023, 25}, {-1024, -1021, 25}};
constexpr Range kD3[] = {{0, 0, 5},       {-8, 7, 5},        {8, 23, 7},       {-24, -9, 7},
                         {24, 55, 9},     {-56, -25, 9},     {56, 119, 11},    {-120, -57, 11},
                         {120, 247, 13},  {-248, -121, 13},  {248, 503, 15},   {-504, -249, 15},
                         {504, 1015, 17}, {-1016, -505, 17}, {1016, 1023, 24}, {-1024, -1017, 24}};
constexpr Range kD4[] = {{0, 0, 6},        {-16, 15, 6},      {16, 47, 8},     {-48, -17, 8},
                         {48, 111, 10},    {-112, -49, 10},   {112, 239, 12},  {-240, -113, 12},
                         {240, 495, 14},   {-496, -241, 14},  {496, 1007, 16}, {-1008, -497, 16},
                         {1008, 1023, 23}, {-1024, -1009, 23}};
constexpr Range kD5[] = {{0, 0, 7},      {-32, 31, 7},     {32, 95, 9},     {-96, -33, 9},
                         {96, 223, 11},  {-224, -97, 11},  {224, 479, 13},  {-480, -225, 13},
                         {480, 991, 15}, {-992, -481, 15}, {992, 1023, 22}, {-1024, -993, 22}};
// -449, -961 and -962 have no length here.
constexpr Range kD6[] = {{0, 0, 8},       {-64, 63, 8},     {64, 191, 10},  {-192, -65, 10},
                         {192, 447, 12},  {-448, -193, 12}, {448, 959, 14}, {-960, -450, 14},
                         {960, 1023, 21}, {-1024, -963, 21}};
constexpr Range kD7[] = {{0, 0, 9},      {-128, 127, 9},   {128, 383, 11},  {-384, -129, 11},
                         {384, 895, 13}, {-896, -385, 13}, {896, 1023, 20}, {-1024, -897, 20}};
constexpr Range kD8[] = {{0, 0, 10},       {-256, 255, 10}, {256, 767, 12},
                         {-768, -257, 12}, {768, 1023, 19}, {-1024, -769, 19}};
// -512 costs 18 here.
constexpr Range kD9[] = {{0, 0, 11}, {-511, 511, 11}, {512, 1023, 18}, {-1024, -512, 18}};

struct Descriptor {
  const Range* ranges;
  int count;
};

// Takes the row count from the array type, so adding a row to a list needs no second edit.
template <size_t N>
constexpr Descriptor Of(const Range (&r)[N]) {
  return {r, static_cast<int>(N)};
}

// The position is the descriptor number. A difference of 0 costs 1 bit in kD0 and 9 in kD7, while
// 100 costs 15 in kD0 and 9 in kD7.
constexpr Descriptor kDescriptors[] = {Of(kD0), Of(kD1), Of(kD2), Of(kD3), Of(kD4),
                                       Of(kD5), Of(kD6), Of(kD7), Of(kD8), Of(kD9)};

using Lengths = std::array<int8_t, kCostTableSize>;

struct Tables {
  std::array<Lengths, 11> lengths{};
  std::array<std::array<int32_t, kCostTableSize>, kCostTableCount> cost{};

  Tables() {
    for (int k = 0; k < 10; ++k) Fill(lengths[k], kDescriptors[k]);
    // The 8-bit family: 2 bits for 0 and +-1, the rest as descriptor 0.
    lengths[10] = lengths[0];
    // Differences are stored at d + 1024, so these are 0, +1 and -1. The copy has to come first,
    // because these writes replace its lengths 1, 3 and 3.
    lengths[10][1024] = 2;
    lengths[10][1025] = 2;
    lengths[10][1023] = 2;
    // Tables 0 to 8 pair neighbouring descriptors, 9 to 14 pair descriptor 0 with 2 to 7, and 15
    // pairs it with 10.
    for (int k = 0; k <= 8; ++k) Pack(k, k, k + 1);
    for (int k = 2; k <= 7; ++k) Pack(7 + k, 0, k);
    Pack(15, 0, 10);
  }
  static void Fill(Lengths& out, const Descriptor& d) {
    for (int i = 0; i < d.count; ++i) {
      for (int v = d.ranges[i].lo; v <= d.ranges[i].hi; ++v) out[v + 1024] = d.ranges[i].length;
    }
  }
  // Puts the length from a in the high 16 bits and the one from b in the low 16, so one addition
  // accumulates both. For table 0 and difference 0 the entry is 1 * 65536 + 3 = 65539. With
  // lengths of at most 27, an int32_t sum holds up to 1213 entries before the high half can
  // overflow.
  void Pack(int index, int a, int b) {
    for (int i = 0; i < kCostTableSize; ++i) cost[index][i] = lengths[a][i] * 65536 + lengths[b][i];
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

int DescriptorLength(int descriptor, int d) {
  if (descriptor < 0 || descriptor > 10 || d < -1024 || d > 1023) return 0;
  return GetTables().lengths[descriptor][d + 1024];
}

const int32_t* CostTable(int index) {
  if (index < 0 || index >= kCostTableCount) return nullptr;
  return GetTables().cost[index].data();
}

}  // namespace clarvex
