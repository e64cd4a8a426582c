/*
 * These tests pin down the image helpers: kernel matrices, the edge-enhancement filters built on
 * them, palette trims and palettes, environment flags, the primitives start-up, the shell folder
 * lookup and the mammo mode text. The filter tests read kernels back as matrices and add them up
 * with Sum, so they lean on the matrix behaviour checked first. Several later tests touch state
 * that belongs to the whole process, such as environment variables and single instances. They
 * unset or empty what they changed before they end, and the start-up test depends on making the
 * first call.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <future>
#include <mutex>
#include <vector>

#include "platform/base/tests/debug_capture.h"
#include "platform/base/debug.h"
#include "platform/base/env.h"
#include "platform/base/files.h"
#include "viewer/foundation/filter_kernel.h"
#include "viewer/foundation/imaging_helpers.h"
#include "viewer/foundation/kernel_matrix.h"

namespace {

// At takes the row first, whereas the constructor takes the columns first, so the loop bounds must
// not be swapped for matrices that aren't square.
double Sum(const CfcMatrixD& m) {
  double s = 0;
  for (int r = 0; r < m.Rows(); ++r)
    for (int c = 0; c < m.Columns(); ++c) s += m.At(r, c);
  return s;
}

TEST(KernelMatrixTest, SizeFillCopyDivideAndEquals) {
  CfcMatrixD m(3, 2);
  EXPECT_EQ(m.Columns(), 3);
  EXPECT_EQ(m.Rows(), 2);
  EXPECT_EQ(m.Count(), 6);
  EXPECT_EQ(Sum(m), 0);
  m.SetDefault(2);
  // kDefaultValue makes Fill write the stored default: 6 cells of 2 add up to 12.
  m.Fill(CfcMatrixD::kDefaultValue);
  EXPECT_EQ(Sum(m), 12);
  m.At(1, 2) = 8;
  // The last two numbers are exclusive ends, so 1 to 3 takes columns 1 and 2, and 0 to 2 takes
  // both rows. Dividing turns the 2 at (0, 1) into 1 and the 8 at (1, 2) into 4, while (0, 0) lies
  // outside and stays 2.
  const CfcMatrixD::Region region{1, 0, 3, 2};  // columns 1 and 2
  m.Divide(2, &region);
  EXPECT_EQ(m.At(0, 0), 2);
  EXPECT_EQ(m.At(0, 1), 1);
  EXPECT_EQ(m.At(1, 2), 4);

  CfcMatrixD copy;
  copy.CopyFrom(m, &region);  // resized, default taken, only the region copied
  EXPECT_EQ(copy.Columns(), 3);
  EXPECT_EQ(copy.GetDefault(), 2);
  // A cell outside the region stays 0; it doesn't take the default of 2 that was copied along.
  EXPECT_EQ(copy.At(0, 0), 0);
  EXPECT_EQ(copy.At(1, 2), 4);
  copy.Assign(m);
  EXPECT_TRUE(copy.Equals(m));
  // A difference of 0.0000001 is enough to make matrices unequal.
  copy.At(0, 0) = 2.0000001;
  EXPECT_FALSE(copy.Equals(m));
  // Both have 6 cells, so it is the shape that tells them apart.
  EXPECT_FALSE(CfcMatrixD(2, 3).Equals(CfcMatrixD(3, 2)));
  CfcMatrixD outOfRange{};
  const CfcMatrixD::Region wide{-5, -5, 50, 50};
  outOfRange.CopyFrom(m, &wide);  // kept inside both matrices
  EXPECT_TRUE(outOfRange.Equals(m));
}

TEST(EdgeEnhancementTest, ArcbeamKernelsSumToOne) {
  for (int id = 13; id <= 21; ++id) {
    CArcbeamEdgeEnhancementFilter f(id);
    ASSERT_EQ(f.GetKernel().Rows(), 5) << id;
    ASSERT_EQ(f.GetKernel().Columns(), 5) << id;
    // The coefficients have six decimals, hence the loose tolerance. For id 13, 4 corners, 8 outer
    // edges, 4 outer middles, 4 diagonals, 4 cross cells and the centre add up to 0.999996.
    EXPECT_NEAR(Sum(f.GetKernel()), 1.0, 0.00001) << id;
  }
  CArcbeamEdgeEnhancementFilter k13(13);
  const CfcMatrixD& k = k13.GetKernel();
  EXPECT_EQ(k.At(0, 0), -0.008935);  // corner
  EXPECT_EQ(k.At(3, 0), -0.035741);  // outer edge
  EXPECT_EQ(k.At(2, 4), -0.053611);  // outer middle
  EXPECT_EQ(k.At(3, 3), 0.0118);     // inner diagonal
  EXPECT_EQ(k.At(1, 2), 0.095081);   // inner cross
  EXPECT_EQ(k.At(2, 2), 1.108584);   // centre
  // Equality looks at the kernel, not the id: 15 and 16 carry the same one.
  EXPECT_TRUE(CArcbeamEdgeEnhancementFilter(15).Equals(CArcbeamEdgeEnhancementFilter(16)));
  EXPECT_FALSE(CArcbeamEdgeEnhancementFilter(14).Equals(CArcbeamEdgeEnhancementFilter(15)));
}

TEST(EdgeEnhancementTest, GenericKernelsSumToOneForTypeOneOnly) {
  for (int id = 22; id <= 28; ++id) {
    CGenericXAEdgeEnhancementFilter f(id);
    const double sum = Sum(f.GetKernel());
    // The kernels of 24 to 26 miss a sum of 1 by more than 0.1, so these filters change overall
    // brightness as well as edges.
    if (id == 22 || id == 23 || id == 27 || id == 28)
      EXPECT_NEAR(sum, 1.0, 1e-12) << id;
    else
      EXPECT_GT(std::abs(sum - 1.0), 0.1) << id;
  }
  for (double x : {0.5, 1.0, 2.0, 7.25}) {
    CfcMatrixD m;
    CGenericXAEdgeEnhancementFilter::FillKernel(1, x, m);
    EXPECT_NEAR(Sum(m), 1.0, 1e-12) << x;
    // The matrix still holds the type 1 kernel here, so FillKernel has to replace the earlier
    // contents. Type 2 sums to 1 at x = 1 but at none of the other values tried.
    CGenericXAEdgeEnhancementFilter::FillKernel(2, x, m);
    if (x == 1.0)
      EXPECT_NEAR(Sum(m), 1.0, 1e-12);
    else
      EXPECT_GT(std::abs(Sum(m) - 1.0), 0.01) << x;
  }
  CGenericXAEdgeEnhancementFilter f24(24);  // type 2, x = 2
  EXPECT_DOUBLE_EQ(f24.GetKernel().At(2, 1), 1.0 / 8);
  EXPECT_DOUBLE_EQ(f24.GetKernel().At(2, 2), 46.0 / 32);
  EXPECT_DOUBLE_EQ(f24.GetKernel().At(1, 1), 0);
}

TEST(EdgeEnhancementTest, IdsOutOfRangeKeepTheBaseKernel) {
  // 12 and 29 lie just outside the joined id range 13 to 28. The kernel left in place is a single
  // 1.0, which passes an image through unchanged.
  for (int id : {12, 29, 0, -1}) {
    CArcbeamEdgeEnhancementFilter a(id);
    CGenericXAEdgeEnhancementFilter g(id);
    for (const CFilterKernel* f : {static_cast<const CFilterKernel*>(&a),
                                   static_cast<const CFilterKernel*>(&g)}) {
      ASSERT_EQ(f->GetKernel().Count(), 1) << id;
      EXPECT_EQ(f->GetKernel().At(0, 0), 1.0) << id;
      EXPECT_FALSE(f->IsSharpening()) << id;
    }
  }
  // Each class also turns down the nearest id of the other: 22 is the first generic one, 21 the
  // last Arcbeam one.
  EXPECT_EQ(CArcbeamEdgeEnhancementFilter(22).GetKernel().Count(), 1);
  EXPECT_EQ(CGenericXAEdgeEnhancementFilter(21).GetKernel().Count(), 1);
}

TEST(EdgeEnhancementTest, ParameterTexts) {
  CArcbeamEdgeEnhancementFilter f(13);
  EXPECT_EQ(f.GetParameterText(), L"13");
  // The number after the last comma counts: this text gives 14, not 3.
  EXPECT_TRUE(f.SetParameterText(L"EdgeEnhancement,3,14"));
  EXPECT_EQ(f.GetFilterId(), 14);
  EXPECT_TRUE(f.Equals(CArcbeamEdgeEnhancementFilter(14)));
  EXPECT_EQ(f.ToString(), L"14");
  // Text that can't be read leaves the id and kernel of 14 in place.
  EXPECT_FALSE(f.SetParameterText(L"no number"));
  EXPECT_FALSE(f.FromString(L"14,"));
  EXPECT_EQ(f.GetFilterId(), 14);
  EXPECT_TRUE(f.FromString(L"  19"));
  EXPECT_EQ(f.GetFilterId(), 19);
  EXPECT_TRUE(
      f.SetParameterText(L"30"));  // a number out of range: the id changes, the kernel stays
  EXPECT_EQ(f.GetFilterId(), 30);
  // The id is now 30, yet the filter equals 19 because only the kernels are compared.
  EXPECT_TRUE(f.Equals(CArcbeamEdgeEnhancementFilter(19)));

  CGenericXAEdgeEnhancementFilter g(22);
  EXPECT_TRUE(g.SetParameterText(L"x,25"));
  EXPECT_TRUE(g.Equals(CGenericXAEdgeEnhancementFilter(25)));
  EXPECT_EQ(g.GetParameterText(), L"25");
}

TEST(PaletteTrimTest, TextForm) {
  SPaletteTrim trim;
  // Text ahead of the marker is skipped, and backticks separate the four values.
  EXPECT_TRUE(trim.FromString(L"palette data<SPaletteTrim_parameters>:0.1`0.2`0.3`0.4"));
  EXPECT_DOUBLE_EQ(trim.values[0], 0.1);
  EXPECT_DOUBLE_EQ(trim.values[3], 0.4);
  EXPECT_EQ(trim.ToString(), L"<SPaletteTrim_parameters>:0.100000`0.200000`0.300000`0.400000");

  EXPECT_FALSE(trim.FromString(L"no marker 0.1`0.2`0.3`0.4"));
  // Without the marker nothing is read, and the earlier 0.1 to 0.4 give way to the default 0.05.
  for (double v : trim.values) EXPECT_DOUBLE_EQ(v, 0.05);

  // Reading stops at the x: the two values before it are kept though the call fails, and the third
  // is 0.05.
  EXPECT_FALSE(trim.FromString(L"<SPaletteTrim_parameters>:0.7`0.8`x"));
  EXPECT_DOUBLE_EQ(trim.values[0], 0.7);
  EXPECT_DOUBLE_EQ(trim.values[1], 0.8);
  EXPECT_DOUBLE_EQ(trim.values[2], 0.05);

  SPaletteTrim back;
  EXPECT_TRUE(back.FromString(SPaletteTrim().ToString()));
  EXPECT_DOUBLE_EQ(back.values[2], 0.05);
}

TEST(PaletteTest, EqualsComparesAllThreeValues) {
  // P sets the inherited fields directly. Each unequal pair differs in just one field, so a
  // comparison that skipped a field would fail here.
  struct P : CBasicPalette {
    P(double a, double b, int k) {
      m_first = a;
      m_second = b;
      m_kind = k;
    }
  };
  EXPECT_TRUE(P(0, 0, 0).Equals(CBasicPalette()));
  EXPECT_FALSE(P(1, 0, 0).Equals(P(0, 0, 0)));
  EXPECT_FALSE(P(0, 1, 0).Equals(P(0, 0, 0)));
  EXPECT_FALSE(P(0, 0, 1).Equals(P(0, 0, 0)));
}

TEST(EnvironmentFlagTest, PositiveDecimalNumbersOnly) {
  // A leading blank is accepted, while zero, negative numbers and text without digits count as
  // off.
  const struct {
    const wchar_t* value;
    bool flag;
  } cases[] = {{L"1", true},    {L"12", true}, {L"0", false}, {L"-3", false},
               {L"yes", false}, {L"", false},  {L" 2", true}};
  const wchar_t* name = L"ZOR_FOUNDATION_TEST_FLAG";
  for (const auto& c : cases) {
    plat::SetEnv(name, c.value);
    EXPECT_EQ(GetEnvironmentFlag(name), c.flag) << c.value;
  }
  plat::UnsetEnv(name);
  EXPECT_FALSE(GetEnvironmentFlag(name));
  EXPECT_FALSE(GetEnvironmentFlag(L""));
  EXPECT_FALSE(GetEnvironmentFlag(nullptr));
}

// Once per process: this test owns the first call.
TEST(ImagePrimitivesTest, SingleThreadedUnlessTheSwitchSaysOtherwise) {
  // The switch must be unset before the first call, since the outcome of that call stays for the
  // process.
  plat::UnsetEnv(L"ZOR_IPP_DISABLE_NESTED_PARALLISM");
  plat::test::DebugCapture capture;
  EXPECT_EQ(InitImagePrimitives(), 0);
  EXPECT_EQ(ImagePrimitivesThreadCount(), 1);
  EXPECT_NE(capture.Text().find(L"IPP nested Parallism is Disabled."), std::wstring::npos);
  // Emptied so that the last check sees only what the second call writes.
  capture.Clear();
  plat::SetEnv(L"ZOR_IPP_DISABLE_NESTED_PARALLISM", L"1");
  EXPECT_EQ(InitImagePrimitives(), 0);  // later calls change nothing
  EXPECT_EQ(ImagePrimitivesThreadCount(), 1);
  EXPECT_TRUE(capture.Text().empty());
  plat::UnsetEnv(L"ZOR_IPP_DISABLE_NESTED_PARALLISM");
}

TEST(Shell32Test, OneInstanceAndTheTwoFolders) {
  std::vector<std::future<CShell32Dll*>> firsts;
  // Eight threads and this one ask at about the same time, so a race in creating the instance
  // could show up as differing pointers.
  for (int i = 0; i < 8; ++i)
    firsts.push_back(std::async(std::launch::async, [] { return CShell32Dll::GetInstance(); }));
  CShell32Dll* shell = CShell32Dll::GetInstance();
  for (auto& f : firsts) EXPECT_EQ(f.get(), shell);
  ASSERT_TRUE(shell->IsBound());

  wchar_t path[CShell32Dll::MAX_PATH];
  // The last argument asks for the folder to be created, which is why it can be checked as a
  // directory. The next call passes 0 and only checks that a path came back.
  EXPECT_NE(shell->SHGetSpecialFolderPathW(nullptr, path, CShell32Dll::CSIDL_LOCAL_APPDATA, 1), 0);
  EXPECT_TRUE(plat::IsDirectory(path));
  EXPECT_NE(shell->SHGetSpecialFolderPathW(nullptr, path, CShell32Dll::CSIDL_PROGRAM_FILESX86, 0),
            0);
  EXPECT_GT(std::wcslen(path), 0u);
  EXPECT_EQ(shell->SHGetSpecialFolderPathW(nullptr, path, 0x05, 0), 0);
  EXPECT_EQ(shell->SHGetSpecialFolderPathW(nullptr, nullptr, CShell32Dll::CSIDL_LOCAL_APPDATA, 0),
            0);
}

TEST(MammoModeTest, OneTextPerProcess) {
  EXPECT_EQ(&MammoModeSetting::Instance(), &MammoModeSetting::Instance());
  MammoModeSetting::Instance().Set(L"NATIVE");
  EXPECT_EQ(MammoModeSetting::Instance().Get(), L"NATIVE");
  // The setting is shared by the process, so it is emptied for whatever runs next.
  MammoModeSetting::Instance().Set(L"");
}

}  // namespace
