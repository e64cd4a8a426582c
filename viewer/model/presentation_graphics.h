// Measurements and annotations (graffities) to and from the graphic and text objects of a
// presentation state's Graphic Annotation Sequence item; objects of the QB4400 workstation are
// read through its own model types.
#pragma once

#include <memory>

#include "viewer/dicom/graphic_annotation_modules.h"
#include "viewer/model/graffity.h"

// The members of a graffity the conversion sets besides its stored keys.
namespace psgraphics {
inline bool& LabelTaken(CGraffity& g) { return g.workFlag1; }
inline int& ExportId(CGraffity& g) { return g.workValue; }
inline int& SpineValue(CGraffity& g) { return g.workValue2; }
inline constexpr unsigned int kImportedColor = 0x00FF00;
}  // namespace psgraphics

// Appends the graffity an object describes to the list; false when the object is dropped.
bool ImportGraphicObject(const SGraphicObjectModule& object, GraffityList& target);
bool ImportTextObject(const STextObjectModule& object, GraffityList& target);

// Writes the graffity into the given module (a text object for text shapes, a graphic object
// otherwise); the point and arrow shapes make a new text object handed to the annotation
// item. created tells whether the given module was filled as a whole.
bool ExportGraffity(const CGraffity& graffity, STextObjectModule* text,
                    SGraphicObjectModule* graphic, SGraphicAnnotationSequenceModule* annotation,
                    int exportId, bool* created);

void SetGraphicObjectCreators(SGraphicObjectModule& module);
void SetTextObjectCreators(STextObjectModule& module);
bool SetTextObjectFont(STextObjectModule& module, const CGraffity& graffity);
bool IsSpineLabelGraffity(const CGraffity& graffity);

// The measurement graphics' visualizers: each graffity's visualizer exports it.
struct SGraffityExportRecord {
  const CGraffity* graffity = nullptr;
  long context1 = 0, context2 = 0;
  int right = 0, bottom = 0;  // the image rectangle from (0, 0)
  int exportId = 0;
};
class CGraffityVisualizer {
 public:
  virtual ~CGraffityVisualizer() = default;
  virtual bool ExportToPresentation(const SGraffityExportRecord& record) = 0;
};
class IGraffityVisualizerFactory {
 public:
  virtual ~IGraffityVisualizerFactory() = default;
  virtual std::shared_ptr<CGraffityVisualizer> GetVisualizer(const CGraffity& graffity) = 0;
};
// The process-wide factory (not owned); the measurement graphics install theirs.
void SetGraffityVisualizerFactory(IGraffityVisualizerFactory* factory);
bool ExportGraffityThroughVisualizer(long context1, const CGraffity& graffity, long context2,
                                     int imageWidth, int imageHeight);
