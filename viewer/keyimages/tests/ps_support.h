// Shared pieces of the presentation-state tests: the sample images' attributes, a study over
// a sample file, a small graphic converter, a scratch folder and the shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "viewer/keyimages/key_image.h"
#include "viewer/keyimages/presentation_state.h"
#include "viewer/keyimages/presentation_state_module.h"

namespace pstest {

// Sets every control-file key of a key image: category, texts, codes, notes, date, two cells
// with every cell key, and a note graphic on cell 1.
void FillKeyImage(CKeyImagePart& part);
// The keys FillKeyImage set, read back equal.
void ExpectSameKeyImage(CKeyImagePart& back, CKeyImagePart& saved);

std::string Shell(const std::string& command);
std::filesystem::path SamplesDir();
// The first n files of a sample series folder ("CTPHANTOM/S1").
std::vector<std::filesystem::path> SampleFiles(const std::string& series, int n);

struct SSampleImage {
  std::wstring sopClassUid, sopInstanceUid, seriesUid, studyUid;
  std::wstring patientName, patientId, rescaleType;
  SImageAttributes attributes;
  int frames = 0;
};
SSampleImage ReadSampleImage(const std::filesystem::path& file);

// A study as the state sees it, from a sample image.
class CSampleStudy : public IPresentationStudy {
 public:
  explicit CSampleStudy(const SSampleImage& image) : m_image(image) {}
  std::wstring GetStudyUid() override { return m_image.studyUid; }
  std::wstring GetStudyKey() override { return L"4711"; }
  std::wstring GetExamKey() override { return L"815"; }
  SStatePatient GetPatient() override;
  bool FillGeneralStudyModule(SGeneralStudyModule& module, const std::wstring& studyKey) override;
  I3dAnchorManager* GetAnchorManager() override { return anchors; }
  bool refuseStudy = false;
  bool withSex = true;
  I3dAnchorManager* anchors = nullptr;

 private:
  SSampleImage m_image;
};

// Lines (shape 1) as two-point polylines, texts (shape 5) as anchored text objects, in
// pixels; shutters refused.
class CTestConverter : public IPresentationGraphicConverter {
 public:
  bool ToPresentation(const CGraffity& graphic, const SImageOwnerID& owner,
                      const SImageAttributes& image, TSequenceVector<STextObjectModule>& texts,
                      TSequenceVector<SGraphicObjectModule>& graphics) override;
  bool FromGraphicObject(const SGraphicObjectModule& object, const SImageOwnerID& owner,
                         CGraffityImageRelation& container) override;
  bool FromTextObject(const STextObjectModule& object, const SImageOwnerID& owner,
                      CGraffityImageRelation& container) override;
};

CGraffity Line(int x0, int y0, int x1, int y1);
CGraffity Text(int x, int y, const std::wstring& text);
CGraffity RectShutter(int l, int t, int r, int b);
CGraffity EllipseShutter(double cx, double cy, double hx, double hy);
CGraffity PolygonShutter(const std::vector<S2dPoint>& points);

// Records one image of a sample into the state's relation.
SImageOwnerID AddImage(CBasePresentationState& state, const SSampleImage& image,
                       const ImageDisplayRecord& look, int frame = -1);

// Starts the window layer's presenter headless once (graphic records make fonts).
void Headless();

// A scratch folder per test, removed at its end.
std::filesystem::path ScratchDir();

}  // namespace pstest
