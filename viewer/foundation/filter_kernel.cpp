/*
 * Names the filter codes 0 to 28 and runs small weight matrices over the pixels of a frame in
 * place. CFilterKernel::Apply narrows its matrix to float and hands a correlation to
 * ApplyFloatPipeline, which reads the samples into a float plane, lets the run fill a second one
 * and writes the interior back within the frame's value limits. The two derived classes only
 * choose the matrix: codes 13 to 21 take it from a table, 22 to 28 from a formula, both spread out
 * by FillSymmetric. The float planes belong to the calling thread, so frames can be filtered in
 * parallel.
 */
#include "viewer/foundation/filter_kernel.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <vector>

#include "platform/base/format.h"
#include "platform/imaging/neighbourhood.h"
#include "viewer/core/trans_engine.h"

const unsigned char* ViewerFoundationResourcePack(std::size_t* size);

namespace {

// The six cell classes of the symmetric 5x5 kernel.
struct KernelCells {
  // In the full matrix the centre appears once, outerEdge eight times and each other class four
  // times, 25 cells in all.
  double corner, outerEdge, outerMiddle, innerDiagonal, innerCross, centre;
};

// The result is unchanged by a half turn, so correlating with it equals convolving with it.
void FillSymmetric(const KernelCells& k, CfcMatrixD& m) {
  m.Resize(5, 5);
  const double rows[5][5] = {
      {k.corner, k.outerEdge, k.outerMiddle, k.outerEdge, k.corner},
      {k.outerEdge, k.innerDiagonal, k.innerCross, k.innerDiagonal, k.outerEdge},
      {k.outerMiddle, k.innerCross, k.centre, k.innerCross, k.outerMiddle},
      {k.outerEdge, k.innerDiagonal, k.innerCross, k.innerDiagonal, k.outerEdge},
      {k.corner, k.outerEdge, k.outerMiddle, k.outerEdge, k.corner},
  };
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) m.At(r, c) = rows[r][c];
}

// Indexed by code minus 13. Counted with their repeats, the cells of each row add up to about 1,
// so an even area keeps its brightness: for code 21, 4 * -1.3 + 6.2 = 1.
const KernelCells kArcbeam[] = {
    {-0.008935, -0.035741, -0.053611, 0.0118, 0.095081, 1.108584},      // 13
    {-0.010276, -0.041103, -0.061655, 0.009175, 0.100556, 1.177622},    // 14
    {-0.011549, -0.046197, -0.069295, 0.003631, 0.099656, 1.279803},    // 15
    {-0.011549, -0.046197, -0.069295, 0.003631, 0.099656, 1.279803},    // 16
    {-0.012895, -0.051578, -0.077367, 0.001494, 0.106144, 1.343122},    // 17
    {-0.014853, -0.059411, -0.089116, -0.004341, 0.110141, 1.467964},   // 18
    {-0.016743, -0.06697, -0.100455, -0.008909, 0.116122, 1.575705},    // 19
    {-0.096367, -0.096367, -0.096367, -0.096367, -0.096367, 3.312813},  // 20
    {0, 0, 0, 0, -1.3, 6.2},                                            // 21
};

// type selects one of the two formulas in FillKernel and x is its strength; x = 1 would leave only
// a centre of 1, which changes nothing.
struct GenericKernel {
  int type;
  double x;
};

const GenericKernel kGeneric[] = {
    {1, 1.44}, {1, 1.71}, {2, 2.0}, {2, 2.71}, {2, 3.5}, {1, 3.2}, {1, 3.5},  // 22 to 28
};

// The number after the last ",", read with "%d".
bool ReadId(const std::wstring& text, int& id) {
  // Both "20" and "3,20" give 20. Without a number the caller's id stays untouched, and no range
  // is checked here.
  const std::size_t comma = text.rfind(L',');
  const std::wstring tail = comma == std::wstring::npos ? text : text.substr(comma + 1);
  int value = 0;
  if (std::swscanf(tail.c_str(), L"%d", &value) != 1) return false;
  id = value;
  return true;
}

// The position is the filter code. The names also serve GetFilterTypeFromName as search words, so
// changing one changes which texts are recognised.
const wchar_t* const kFilterNames[] = {
    L"Test",          L"Sliding average",       L"Unsharp mask",          L"Median",
    L"Gauss Smooth",  L"Gauss Enhance",         L"Minimum",               L"Maximum",
    L"Default Smoothing", L"Default Sharpening", L"Default Shadowing",
    L"Default Enhance Edges", L"Default Detect Edges",
};
constexpr int kNamedCodes = 29;  // 0 to 28

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// Reads a frame's samples into floats, signed or unsigned by the working flag.
template <class T>
void ReadPlane(const std::uint8_t* data, int stride, int columns, int rows, float* out) {
  std::vector<T> row(static_cast<std::size_t>(columns));
  for (int y = 0; y < rows; ++y) {
    // Copied through a typed row because a byte pointer promises no alignment for T. The stride is
    // in bytes and may include padding, while the float plane is packed.
    std::memcpy(row.data(), data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                row.size() * sizeof(T));
    float* dst = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns);
    for (int x = 0; x < columns; ++x) dst[x] = static_cast<float>(row[static_cast<std::size_t>(x)]);
  }
}

// Writes only the rectangle at x0, y0; the bytes around it, row padding included, stay as they
// are.
template <class T>
void WritePlane(const float* in, int columns, int x0, int y0, int width, int height, int minValue,
                int maxValue, std::uint8_t* data, int stride) {
  // Limited in float first (the limits are whole numbers), then truncated toward zero.
  const float lo = static_cast<float>(minValue), hi = static_cast<float>(maxValue);
  std::vector<T> row(static_cast<std::size_t>(width));
  for (int y = y0; y < y0 + height; ++y) {
    const float* src = in + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) + x0;
    for (int x = 0; x < width; ++x) {
      const float f = src[x];
      // With limits 0 and 4095, 4100.7 becomes 4095, -0.5 becomes 0 and 12.9 becomes 12. The
      // limits must fit T, since the cast below does not check.
      const float v = f > hi ? hi : (f < lo ? lo : f);
      row[static_cast<std::size_t>(x)] = static_cast<T>(static_cast<int>(v));
    }
    std::memcpy(data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                    static_cast<std::size_t>(x0) * sizeof(T),
                row.data(), row.size() * sizeof(T));
  }
}

// The float planes of a thread, kept from frame to frame while they are small enough: fresh
// pages cost more than the filtering of a cine frame.
struct SWorkingPlanes {
  // 4194304 samples, 16 MiB of floats per plane. A frame of 2048 x 2048 is exactly at the limit
  // and is still kept.
  static constexpr std::size_t kKeptSamples = std::size_t{4} << 20;
  const std::unique_ptr<float[]>& Source(std::size_t n) { return Take(source, sourceSize, n); }
  const std::unique_ptr<float[]>& Result(std::size_t n) { return Take(result, resultSize, n); }
  // Gives large planes back when the frame is done.
  struct Release {
    explicit Release(SWorkingPlanes& p) : planes(p) {}
    // Runs on every way out of ApplyFloatPipeline once both planes are taken, also when the run
    // refuses the frame.
    ~Release() {
      if (planes.sourceSize > kKeptSamples) planes.source.reset(), planes.sourceSize = 0;
      if (planes.resultSize > kKeptSamples) planes.result.reset(), planes.resultSize = 0;
    }
    SWorkingPlanes& planes;
  };

 private:
  static const std::unique_ptr<float[]>& Take(std::unique_ptr<float[]>& plane, std::size_t& size,
                                              std::size_t n) {
    // Grows but never shrinks, and clears nothing: a reused plane still holds samples of an
    // earlier frame. If the allocation throws, the old plane and its size still match.
    if (size < n) {
      plane.reset(new float[n]);
      size = n;
    }
    return plane;
  }
  std::unique_ptr<float[]> source, result;
  std::size_t sourceSize = 0, resultSize = 0;
};

// One set per thread needs no lock, but a run must not call ApplyFloatPipeline again on its own
// thread: the inner call would overwrite the planes in use.
SWorkingPlanes& WorkingPlanes() {
  thread_local SWorkingPlanes planes;
  return planes;
}

}  // namespace

// The numbered groups start again at 1: code 13 is "Arcbeam Filter 1" and code 28 is "XA Filter
// 7".
std::wstring GetFilterName(int type) {
  if (type >= 0 && type <= 12) return kFilterNames[type];
  if (type >= 13 && type <= 21) return plat::Format(L"Arcbeam Filter %d", type - 12);
  if (type >= 22 && type <= 28) return plat::Format(L"XA Filter %d", type - 21);
  return L"???";
}

std::wstring GetFilterDisplayName(int type) {
  static std::once_flag once;
  static std::vector<std::wstring> names;
  // The texts are loaded once, under call_once, and only read afterwards, so later calls need no
  // lock but do not follow a change of the loaded texts.
  std::call_once(once, [] {
    (void)ViewerFoundationResourcePack(nullptr);  // links the English texts in
    CTransEngine* engine = CTransEngine::GetInstance();
    names.reserve(kNamedCodes);
    for (int code = 0; code <= 12; ++code) {
      names.push_back(engine->LoadString(27000 + static_cast<unsigned>(code)));
    }
    const std::wstring arcbeam = engine->LoadString(115), xa = engine->LoadString(120);
    // The code is the index into names, so the groups must be added in code order and with exact
    // counts: 13 + 9 + 7 = 29.
    for (int d = 1; d <= 9; ++d) names.push_back(arcbeam + std::to_wstring(d));
    for (int d = 1; d <= 7; ++d) names.push_back(xa + std::to_wstring(d));
  });
  if (type < 0 || type >= kNamedCodes) return L"???";
  return names[static_cast<std::size_t>(type)];
}

// Looks for the English names from GetFilterName inside the text, ignoring case, and the first hit
// wins. As kOrder puts 3 before 2, "Median + Unsharp Mask" gives 3. A text without any known name,
// an empty one included, gives 2.
int GetFilterTypeFromName(const std::wstring& text) {
  static const int kOrder[] = {0, 3, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::wstring lower = Lower(text);
  for (int code : kOrder) {
    if (lower.find(Lower(kFilterNames[code])) != std::wstring::npos) return code;
  }
  for (int code = 13; code <= 28; ++code) {
    if (lower.find(Lower(GetFilterName(code))) != std::wstring::npos) return code;
  }
  return 2;
}

void ApplyFloatPipeline(std::uint8_t* data, int stride, const SSlicePixelInfo& info, int marginX,
                        int marginY, const FloatFilterRun& run) {
  const int bytes = info.bytesPerSample, columns = info.columns, rows = info.rows;
  // Arguments that make no sense leave the frame unchanged, and the caller is not told.
  if (!data || (bytes != 1 && bytes != 2) || columns <= 0 || rows <= 0) return;
  if (stride < columns * bytes || marginX < 0 || marginY < 0) return;
  // The margin is lost on both sides: 512 columns with a margin of 2 leave 508 to write.
  const int width = columns - 2 * marginX, height = rows - 2 * marginY;
  if (width <= 0 || height <= 0) return;
  const std::size_t count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  SWorkingPlanes& planes = WorkingPlanes();
  const std::unique_ptr<float[]>& source = planes.Source(count);
  const bool u = info.isUnsigned != 0;
  if (bytes == 1) {
    if (u) ReadPlane<std::uint8_t>(data, stride, columns, rows, source.get());
    else ReadPlane<std::int8_t>(data, stride, columns, rows, source.get());
  } else {
    if (u) ReadPlane<std::uint16_t>(data, stride, columns, rows, source.get());
    else ReadPlane<std::int16_t>(data, stride, columns, rows, source.get());
  }
  // Only the interior is read back, and the run fills it.
  const std::unique_ptr<float[]>& result = planes.Result(count);
  SWorkingPlanes::Release release(planes);
  // A run that returns false leaves the frame as it was. One that returns true must have set every
  // interior sample, as the plane may hold old data.
  if (!run(source.get(), result.get(), columns, rows)) return;
  const float* r = result.get();
  const int x0 = marginX, y0 = marginY, lo = info.minValue, hi = info.maxValue;
  if (bytes == 1) {
    if (u) WritePlane<std::uint8_t>(r, columns, x0, y0, width, height, lo, hi, data, stride);
    else WritePlane<std::int8_t>(r, columns, x0, y0, width, height, lo, hi, data, stride);
  } else {
    if (u) WritePlane<std::uint16_t>(r, columns, x0, y0, width, height, lo, hi, data, stride);
    else WritePlane<std::int16_t>(r, columns, x0, y0, width, height, lo, hi, data, stride);
  }
}

// ---- CFilterKernel

CFilterKernel::CFilterKernel(int type) : CFilterModel(type), m_pKernel(new CfcMatrixD(1, 1)) {
  // A single weight of 1 gives each pixel back, so a filter without a matrix of its own changes
  // nothing.
  m_pKernel->At(0, 0) = 1.0;
}

CFilterKernel::CFilterKernel(int type, const CfcMatrixD& kernel, bool sharpening)
    : CFilterModel(type), m_pKernel(new CfcMatrixD(kernel)), m_bSharpening(sharpening) {}

bool CFilterKernel::Apply(std::uint8_t* data, int stride, const SSlicePixelInfo& info) {
  const CfcMatrixD& k = *m_pKernel;
  const int kw = k.Columns(), kh = k.Rows();
  if (kw < 1 || kh < 1) return true;
  std::vector<float> weights(static_cast<std::size_t>(kw) * static_cast<std::size_t>(kh));
  for (int r = 0; r < kh; ++r)
    for (int c = 0; c < kw; ++c)
      weights[static_cast<std::size_t>(r) * kw + c] = static_cast<float>(k.At(r, c));
  // Half the kernel size is the border where the kernel would reach outside the frame: a 5 x 5
  // kernel leaves two pixels on each side unfiltered.
  ApplyFloatPipeline(data, stride, info, kw / 2, kh / 2,
                     [&](const float* src, float* dst, int columns, int rows) {
                       // A frame too small for the kernel is left alone, yet Apply still returns
                       // true.
                       if (!plat::HasInterior(columns, rows, kw, kh)) return false;
                       plat::Correlate32f(src, dst, columns, rows, weights.data(), kw, kh);
                       return true;
                     });
  return true;
}

std::unique_ptr<CFilterModel> CFilterKernel::Clone() const {
  return std::make_unique<CFilterKernel>(GetType(), *m_pKernel, m_bSharpening);
}

// Compares only the matrices, not the filter code or the sharpening flag; codes 15 and 16, for
// instance, build the same matrix. A filter that is not a CFilterKernel is never equal.
bool CFilterKernel::IsEqual(const CFilterModel& other) const {
  const auto* kernel = dynamic_cast<const CFilterKernel*>(&other);
  return kernel && m_pKernel->Equals(*kernel->m_pKernel);
}

// ---- CArcbeamEdgeEnhancementFilter

bool CArcbeamEdgeEnhancementFilter::BuildKernel(int id, CfcMatrixD& kernel) {
  // Keeps the table index within 0 to 8; for a refused id the caller's kernel is not touched.
  if (id < 13 || id > 21) return false;
  FillSymmetric(kArcbeam[id - 13], kernel);
  return true;
}

// If BuildKernel refuses the id, the 1 x 1 matrix of the base constructor stays and the filter
// passes pixels through.
CArcbeamEdgeEnhancementFilter::CArcbeamEdgeEnhancementFilter(int id) : CFilterKernel(id) {
  CfcMatrixD kernel;
  if (BuildKernel(m_nFilterId, kernel)) m_pKernel->Assign(kernel);
}

bool CArcbeamEdgeEnhancementFilter::SetParameterText(const std::wstring& text) {
  // A text without a number changes neither the id nor the matrix.
  if (!ReadId(text, m_nFilterId)) return false;
  CfcMatrixD kernel;
  if (BuildKernel(m_nFilterId, kernel)) m_pKernel->Assign(kernel);
  return true;
}

// Gives just the number, a form that SetParameterText reads back.
std::wstring CArcbeamEdgeEnhancementFilter::GetParameterText() {
  return plat::Format(L"%d", m_nFilterId);
}

std::wstring CArcbeamEdgeEnhancementFilter::GetParameters() const {
  return plat::Format(L"%d", m_nFilterId);
}

// ---- CGenericXAEdgeEnhancementFilter

void CGenericXAEdgeEnhancementFilter::FillKernel(int type, double x, CfcMatrixD& kernel) {
  KernelCells k;
  if (type == 1) {
    // The cells around the centre add up to 19 * (1 - x) / 24 and the centre brings the total to
    // 1. Code 22 has x = 1.44: -0.348333 and 1.348333.
    k = {(1 - x) / 96, (1 - x) / 24, (1 - x) / 16, (1 - x) / 24, 0, (19 * x + 5) / 24};
  } else {
    k = {(1 - x) / 24, (1 - x) / 16, (3 - 3 * x) / 32, 0, (x - 1) / 8, (14 * x + 18) / 32};
  }
  FillSymmetric(k, kernel);
}

bool CGenericXAEdgeEnhancementFilter::BuildKernel(int id, CfcMatrixD& kernel) {
  if (id < 22 || id > 28) return false;
  // Code 23 takes entry 1, so type 1 with x = 1.71.
  const GenericKernel& g = kGeneric[id - 22];
  FillKernel(g.type, g.x, kernel);
  return true;
}

CGenericXAEdgeEnhancementFilter::CGenericXAEdgeEnhancementFilter(int id) : CFilterKernel(id) {
  CfcMatrixD kernel;
  if (BuildKernel(m_nFilterId, kernel)) m_pKernel->Assign(kernel);
}

bool CGenericXAEdgeEnhancementFilter::SetParameterText(const std::wstring& text) {
  if (!ReadId(text, m_nFilterId)) return false;
  CfcMatrixD kernel;
  // The matrix is rebuilt at once, so the next Apply already uses the new id's weights.
  if (BuildKernel(m_nFilterId, kernel)) m_pKernel->Assign(kernel);
  return true;
}

std::wstring CGenericXAEdgeEnhancementFilter::GetParameterText() {
  return plat::Format(L"%d", m_nFilterId);
}

std::wstring CGenericXAEdgeEnhancementFilter::GetParameters() const {
  return plat::Format(L"%d", m_nFilterId);
}
