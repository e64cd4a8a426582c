/*
 * Turns the display settings of a study's images (window, rotation, flip, shutters, graphics,
 * anchors, layout) into DICOM presentation state modules and reads such modules back. For a save,
 * CreateDicomModules groups the images by the attributes a module can hold only once, fills one
 * module per group and adds the images to it as references. For a load, Load is called once per
 * stored object, with merge set from the second one on, and passes the module to LoadAnnotations
 * and to the image relation's ReadFromModule. Reduced states are then zipped by
 * SaveModulesToServer and posted through a transport. The graphic converter and the transport are
 * plain process-wide pointers without a lock, set before they are needed.
 */
#include "viewer/keyimages/presentation_state.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <exception>
#include <list>
#include <stdexcept>
#include <tuple>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "tessal/payloads/zip_buffers.h"
#include "viewer/cache/request_url.h"
#include "viewer/core/debug_trace.h"
#include "viewer/core/trans_engine.h"
#include "viewer/foundation/control_file.h"
#include "viewer/foundation/date_time.h"
#include "viewer/foundation/exceptions.h"
#include "viewer/keyimages/presentation_state_module.h"
#include "viewer/keyimages/ps_stored_object.h"
#include "viewer/model/config_file_loader.h"
#include "viewer/model/dicom_charsets.h"
#include "viewer/model/resource_loader.h"
#include "viewer/model/study_layout_data.h"
#include "viewer/transports/curl_client.h"

const unsigned char* ViewerKeyImagesResourcePack(std::size_t* size);

namespace {

// Not owned. While it is null, a save writes no drawn annotations and a load restores only the
// graphics kept in the viewer's own records.
IPresentationGraphicConverter* g_converter = nullptr;
// Not owned. While it is null, PostPresentationStateArchive falls back to its own
// CServerStudyPartTransport.
IStudyPartTransport* g_transport = nullptr;

// The position is the index used by SuvTypeName and SuvTypeIndex, so the order must stay; both
// functions also carry the count 5 as a literal that has to follow a longer table.
const wchar_t* const kSuvTypes[] = {L"None", L"Uptake", L"SUVbw", L"SUVba", L"SUVblm"};

std::wstring Translated(unsigned id) {
  (void)ViewerKeyImagesResourcePack(nullptr);
  return CTransEngine::GetInstance()->LoadString(id);
}

// An unset variable, "0", a negative number and text such as "yes" all count as off, because atoi
// gives zero for text without leading digits; "1" is on.
bool EnvironmentSwitch(const char* name) {
  const char* value = std::getenv(name);
  return value && std::atoi(value) > 0;
}

// Read once when the program starts.
bool IgnoreInternalGraffity() {
  // The static is filled by the first call, and a change of the environment after that has no
  // effect.
  static const bool on = EnvironmentSwitch("ZOR_IGNORE_INTERNAL_GRAFFITY");
  return on;
}

SDateTime Now() {
  const DateValue now = CurrentDateTime();
  return SDateTime{now.date, SDateTime::VALID};
}

// Narrows slopes and intercepts to float, so that two doubles differing only beyond float
// precision fall into one group on writing and match the image's own rescale on reading.
float Single(double v) { return static_cast<float>(v); }

// The frame key of an owner, the plain UID and frame of a frame key.
std::wstring FrameKey(const std::wstring& sop, int frame) {
  return frame > 0 ? plat::Format(L"%ls.%d", sop.c_str(), frame) : sop;
}

// Thousandths of the image to the displayed area's pixel corners (1-based, inclusive).
void RectToPixels(const SDisplayRect& r, const SImageAttributes& image, FPoint& tl, FPoint& br) {
  // An unknown size counts as 1000, which makes a thousandth one pixel. With 512 columns, left 250
  // and right 750 give 250 * 512 / 1000 + 1 = 129 and 384: only the first corner gets the added 1,
  // since both corners lie inside the area.
  const double cols = image.columns > 0 ? image.columns : 1000;
  const double rows = image.rows > 0 ? image.rows : 1000;
  tl = {std::round(r.left * cols / 1000.0) + 1, std::round(r.top * rows / 1000.0) + 1};
  br = {std::round(r.right * cols / 1000.0), std::round(r.bottom * rows / 1000.0)};
}

// The inverse of RectToPixels: with 512 columns, 129 to 384 gives (129 - 1) * 1000 / 512 = 250 and
// 384 * 1000 / 512 = 750. Above 1000 pixels a side, neighbouring pixels share a thousandth, so a
// corner may move on a round trip: of 2000 columns, pixel 2 becomes 1 thousandth, which is written
// as pixel 3.
SDisplayRect PixelsToRect(const FPoint& tl, const FPoint& br, const SImageAttributes& image) {
  const double cols = image.columns > 0 ? image.columns : 1000;
  const double rows = image.rows > 0 ? image.rows : 1000;
  SDisplayRect r;
  r.left = static_cast<int>(std::lround((tl.x - 1) * 1000.0 / cols));
  r.top = static_cast<int>(std::lround((tl.y - 1) * 1000.0 / rows));
  r.right = static_cast<int>(std::lround(br.x * 1000.0 / cols));
  r.bottom = static_cast<int>(std::lround(br.y * 1000.0 / rows));
  return r;
}

// --- the writer's grouping key and lookup tables ---------------------------------------------

struct PresentationGroupKey {
  // Zero for all images, unless ZOR_SPLIT_ALL_GSPS is on: then it counts up per image, no two keys
  // are equal and each image gets a module of its own.
  int splitIndex = 0;
  bool flip = false;
  int rotation = 0;
  double slope = 1, intercept = 0;
  bool inverse = false;
  int signedPixels = 0;
  std::wstring studyKey;
  // Not owned: it points into the list of shutter modules in CreateDicomModules, which has to live
  // as long as the map that uses this key.
  SShutterModule* shutter = nullptr;
};

// A strict ordering over the attributes that exist once per module; images whose keys are equal
// here share a module. The doubles can be compared exactly because they have been through Single.
// Shutters are compared by content rather than by address, and a null shutter sorts first. A new
// module-wide attribute must be added here too, or images differing in it would be merged.
bool IsGroupingKeyLess(const PresentationGroupKey& a, const PresentationGroupKey& b) {
  if (a.splitIndex != b.splitIndex) return a.splitIndex < b.splitIndex;
  if (a.flip != b.flip) return a.flip < b.flip;
  if (a.rotation != b.rotation) return a.rotation < b.rotation;
  if (a.slope != b.slope) return a.slope < b.slope;
  if (a.intercept != b.intercept) return a.intercept < b.intercept;
  if (a.inverse != b.inverse) return a.inverse < b.inverse;
  if (a.signedPixels != b.signedPixels) return a.signedPixels < b.signedPixels;
  const int c = plat::CompareNoCase(a.studyKey, b.studyKey);
  if (c != 0) return c < 0;
  if (a.shutter == b.shutter) return false;
  if (!a.shutter || !b.shutter) return !a.shutter;
  return a.shutter->IsLessModuleProperty(*b.shutter);
}

struct GroupKeyLess {
  bool operator()(const PresentationGroupKey& a, const PresentationGroupKey& b) const {
    return IsGroupingKeyLess(a, b);
  }
};

// Identifies a displayed area item within a group. The rectangle is in thousandths of the image;
// AddDisplayedArea gives fixed and mode the same values for all images, so in practice the
// rectangle decides.
struct AreaKey {
  int left, top, right, bottom;
  float fixed;
  std::wstring mode;
};
// The scale is compared with a tolerance of 1e-5, so that rounding noise does not create a second
// item for the same area.
struct AreaKeyLess {
  bool operator()(const AreaKey& a, const AreaKey& b) const {
    if (std::tie(a.left, a.top, a.right, a.bottom) != std::tie(b.left, b.top, b.right, b.bottom))
      return std::tie(a.left, a.top, a.right, a.bottom) < std::tie(b.left, b.top, b.right, b.bottom);
    if (std::fabs(a.fixed - b.fixed) > 1e-5) return a.fixed < b.fixed;
    return a.mode < b.mode;
  }
};
// The pair is width first, centre second. Windows that differ by no more than 1e-5 in both share
// an item: 400/40 and 400.000001/40 end up in one, which keeps the values of the image that came
// first.
struct WindowLess {
  bool operator()(const std::pair<double, double>& a, const std::pair<double, double>& b) const {
    if (std::fabs(a.first - b.first) > 1e-5) return a.first < b.first;
    if (std::fabs(a.second - b.second) > 1e-5) return a.second < b.second;
    return false;
  }
};

// A module being built, with indexes of the items already in it. The maps hold plain pointers to
// items handed over to the module's sequences, so they may be used only while the module keeps
// those items.
struct SGroup {
  std::unique_ptr<SPresentationStateModule> module;
  std::map<AreaKey, SDisplayedAreaModule*, AreaKeyLess> areas;
  std::map<std::pair<double, double>, SSoftcopyVoiLutModule*, WindowLess> windows;
  std::map<std::wstring, SPaletteModule*> palettes;
};

void AddReference(SReferencedSOPSequence& sequence, const ImageDisplayRecord& record,
                  const SImageOwnerID& owner) {
  // The owner of a frame is named by its frame key already.
  AddReferencedImage(&sequence, record.sopClassUid, owner.sopInstanceUid, nullptr, owner.frame);
}

// Images of a group that show the same area share one item and are listed in its references; an
// image with neither a displayed area nor a default rectangle adds nothing.
void AddDisplayedArea(const SImageOwnerID& owner, const ImageDisplayRecord& record, SGroup& group) {
  SDisplayRect rect = record.displayedArea;
  // An empty displayed area means the whole image, which is also how ReadFromModule stores it, so
  // the default rectangle is written in its place.
  if (rect.IsEmpty()) rect = record.defaultRect;
  if (rect.IsEmpty()) return;
  const AreaKey key{rect.left, rect.top, rect.right, rect.bottom, 0.0f, L"SCALE TO FIT"};
  auto it = group.areas.find(key);
  if (it == group.areas.end()) {
    auto* item = new SDisplayedAreaModule;
    FPoint tl, br;
    RectToPixels(rect, record.image, tl, br);
    item->topLeft.Set(tl);
    item->bottomRight.Set(br);
    item->presentationSizeMode.Set(L"SCALE TO FIT");
    // One of spacing and aspect ratio must be there: the image's aspect, else 1\1.
    item->presentationPixelAspectRatio.Set(
        {static_cast<double>(record.image.aspectRow > 0 ? record.image.aspectRow : 1),
         static_cast<double>(record.image.aspectColumn > 0 ? record.image.aspectColumn : 1)});
    group.module->displayedAreas.AddItem(item);
    it = group.areas.emplace(key, item).first;
  }
  // An item without references applies to all images of the module when ReadFromModule reads it,
  // so the reference is what limits the area to its own images.
  if (!owner.sopInstanceUid.empty()) AddReference(it->second->referencedImageSequence, record, owner);
}

// Finds or creates the window item and then the palette item for this image's values, and lists
// the image in both. An image without a palette name gets only the window.
void AddVoiLutAndPalette(const SImageOwnerID& owner, const ImageDisplayRecord& record,
                         SGroup& group) {
  // The key is width before centre, so first goes to the window width and second to the window
  // centre below.
  const std::pair<double, double> window{record.colorTable.windowWidth,
                                         record.colorTable.windowCenter};
  auto it = group.windows.find(window);
  if (it == group.windows.end()) {
    auto* item = new SSoftcopyVoiLutModule;
    item->windowCenter.Set({window.second});
    item->windowWidth.Set({window.first});
    // The index is filled only when the sequence accepts the item; otherwise the iterator stays at
    // the end and the image is not referenced, instead of being added to an item outside the
    // module.
    if (group.module->voiLuts.AddItem(item)) it = group.windows.emplace(window, item).first;
  }
  if (it != group.windows.end()) AddReference(it->second->referencedImageSequence, record, owner);
  if (record.colorTable.name.empty()) return;
  auto p = group.palettes.find(record.colorTable.name);
  if (p == group.palettes.end()) {
    auto* item = new SPaletteModule;
    item->privateCreator.Set(kViewerPrivateCreator);
    item->paletteDescription.Set(record.colorTable.name);
    group.module->palettes.AddItem(item);
    p = group.palettes.emplace(record.colorTable.name, item).first;
  }
  AddReference(p->second->referencedImageSequence, record, owner);
}

using OwnedNumbers = std::map<std::pair<SGraffityKey, std::size_t>, int>;

// Converts one graphics list of one image into an annotation item. Each graphic may yield several
// text and graphic objects, and those of a numbered graphic are marked with that number, by which
// LoadAnnotations recognises them and does not restore them a second time beside the viewer's own
// record. An item that ends up without objects is not added.
void AddGraphicAnnotation(const SImageOwnerID& owner, const ImageDisplayRecord& record,
                          SPresentationStateModule& module, const SGraffityKey& key,
                          const GraffityList& list, const OwnedNumbers& numbers) {
  IPresentationGraphicConverter* converter = g_converter;
  if (!converter) return;
  auto item = std::make_unique<SGraphicAnnotationSequenceModule>();
  AddReference(item->referencedImageSequence, record, owner);
  item->graphicLayer.Set(kUserGraphicLayer);
  int converted = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The counts before the conversion show which objects come from this graphic. If the item
    // already holds 1 text and 2 graphic objects and the call adds one text, only the text at
    // index 1 is marked below.
    const std::size_t texts = item->textObjects.GetItemCount();
    const std::size_t graphics = item->graphicObjects.GetItemCount();
    if (!converter->ToPresentation(list[i], owner, record.image, item->textObjects,
                                   item->graphicObjects))
      continue;
    ++converted;
    auto n = numbers.find({key, i});
    // Shutter graphics are left out of the numbers, so objects made from them stay unmarked.
    if (n == numbers.end()) continue;
    for (std::size_t t = texts; t < item->textObjects.GetItemCount(); ++t) {
      item->textObjects.GetItem(t)->privateCreator.Set(kViewerPrivateCreator);
      item->textObjects.GetItem(t)->ownedNumber.Set(n->second);
    }
    for (std::size_t g = graphics; g < item->graphicObjects.GetItemCount(); ++g) {
      item->graphicObjects.GetItem(g)->privateCreator.Set(kViewerPrivateCreator);
      item->graphicObjects.GetItem(g)->ownedNumber.Set(n->second);
    }
  }
  if (converted > 0 &&
      (item->textObjects.GetItemCount() > 0 || item->graphicObjects.GetItemCount() > 0))
    module.annotations.AddItem(item.release());
}

// Has to run after the last image has been added: AddReference brings in one owner, and so one
// frame, at a time, and the frame references are collapsed here in one go.
void FinishPresentationModule(SPresentationStateModule& module) {
  std::vector<std::wstring> keys;
  module.referencedSeries.GetKeys(keys);
  for (const auto& key : keys)
    if (auto* series = module.referencedSeries.FindItem(key))
      series->referencedImageSequence.CollapseFrames();
  for (std::size_t i = 0; i < module.displayedAreas.GetItemCount(); ++i)
    module.displayedAreas.GetItem(i)->referencedImageSequence.CollapseFrames();
  for (std::size_t i = 0; i < module.annotations.GetItemCount(); ++i)
    module.annotations.GetItem(i)->referencedImageSequence.CollapseFrames();
  for (std::size_t i = 0; i < module.voiLuts.GetItemCount(); ++i)
    module.voiLuts.GetItem(i)->referencedImageSequence.CollapseFrames();
}

bool IsShutter(const CGraffity& g) { return g.type[0] == 9; }

// --- loading ----------------------------------------------------------------------------------

void CollectImageOwners(const std::wstring* seriesUid, SReferencedSOPSequence& images,
                        SReferencedSeriesSequence& lookup, std::vector<SImageOwnerID>& owners) {
  std::vector<std::wstring> keys;
  images.GetKeys(keys);
  for (const auto& key : keys) {
    SReferencedSOPModule* image = images.FindItem(key);
    if (!image) continue;
    SImageOwnerID owner;
    owner.sopInstanceUid = image->referencedSopInstanceUid.Value();
    // Window, palette, area and annotation references carry no series, so it is looked up by the
    // instance UID among the module's referenced series.
    owner.seriesUid = seriesUid ? *seriesUid : lookup.FindSeriesOfInstance(owner.sopInstanceUid);
    if (image->frameSplit) {
      // A read sequence keeps one item per frame, named by its frame key.
      std::int64_t frame = -1;
      image->SplitFrameKey(&frame);
      owner.frame = static_cast<int>(frame);
      owners.push_back(owner);
    } else if (image->referencedFrameNumber.GetCount() > 0) {
      // One owner per listed frame, named by its frame key and frame number.
      for (std::size_t f = 0; f < image->referencedFrameNumber.GetCount(); ++f) {
        SImageOwnerID frame = owner;
        frame.frame = static_cast<int>(image->referencedFrameNumber.GetAt(f));
        frame.sopInstanceUid = FrameKey(owner.sopInstanceUid, frame.frame);
        owners.push_back(frame);
      }
    } else {
      owners.push_back(owner);
    }
  }
}

// Lists the images of all referenced series. The study UID of the owners stays unset here;
// ReadFromModule fills it in.
void CollectSeriesImageOwners(SReferencedSeriesSequence& series, std::vector<SImageOwnerID>& owners) {
  std::vector<std::wstring> keys;
  series.GetKeys(keys);
  for (const auto& key : keys)
    if (SReferencedSeriesModule* item = series.FindItem(key)) {
      const std::wstring uid = item->seriesInstanceUid.Value();
      CollectImageOwners(&uid, item->referencedImageSequence, series, owners);
    }
}

// True only for an object whose own record was really restored. If that record could not be read,
// its number is missing from the set and the drawn object is converted instead, so the graphic is
// not lost.
bool IsOwnedObject(const TDicomString& creator, const TDicomInt& number,
                   const std::set<int>& owned) {
  return plat::EqualNoCase(creator.Value(), kViewerPrivateCreator) && !number.IsNull() &&
         number.Value() >= 0 && owned.count(number.Value()) != 0;
}

}  // namespace

// --- records ----------------------------------------------------------------------------------

bool SImageOwnerID::operator<(const SImageOwnerID& o) const {
  // Compares the UIDs by exact case, unlike Find, and counts two owners that differ only in the
  // frame number as different.
  return std::tie(studyUid, seriesUid, sopInstanceUid, frame) <
         std::tie(o.studyUid, o.seriesUid, o.sopInstanceUid, o.frame);
}

// The rescale values count only while the override is on, so leftovers of a switched-off override
// make no difference. The display mode, the corrected mark, the image attributes and the default
// rectangle are left out of the comparison.
bool ImageDisplayRecord::operator==(const ImageDisplayRecord& o) const {
  return flip == o.flip && quarterTurns == o.quarterTurns &&
         colorTable.windowCenter == o.colorTable.windowCenter &&
         colorTable.windowWidth == o.colorTable.windowWidth && colorTable.name == o.colorTable.name &&
         displayedArea == o.displayedArea && inverse == o.inverse &&
         overrideRescale == o.overrideRescale &&
         (!overrideRescale ||
          (rescaleSlope == o.rescaleSlope && rescaleIntercept == o.rescaleIntercept)) &&
         sopClassUid == o.sopClassUid;
}

// False for an invalid record, and CreateDicomModules then drops the item. An empty page format is
// left unset rather than written as an empty value.
bool SSeriesDisplayRecord::Fill(SSequencePresentationStateModule& item) const {
  if (!valid) return false;
  item.privateCreator.Set(kViewerPrivateCreator);
  item.displayValue.Set(displayValue);
  if (!pageFormat.empty()) item.pageFormat.Set(pageFormat);
  item.activePage.Set(activePage);
  return true;
}

bool SSeriesDisplayRecord::operator==(const SSeriesDisplayRecord& o) const {
  return valid == o.valid && displayValue == o.displayValue && pageFormat == o.pageFormat &&
         activePage == o.activePage;
}

// A linear search instead of a map lookup, because the study UID is matched without regard to case
// and the frame number is not asked for; for a frame, the instance UID must be its frame key. The
// pointer refers to the stored record, and null means not found.
const ImageDisplayRecord* CPresentationStateImageRelation::Find(const std::wstring& study,
                                                                const std::wstring& series,
                                                                const std::wstring& sop) const {
  for (const auto& [owner, record] : m_images)
    if (plat::EqualNoCase(owner.studyUid, study) && owner.seriesUid == series &&
        owner.sopInstanceUid == sop)
      return &record;
  return nullptr;
}

// First sets the module-wide values on each image in the referenced series, then overlays the
// window, palette and area items on the images they name, and last takes over the series items.
// Without merge the earlier display values are reset first; with merge, images that this module
// does not name keep theirs.
bool CPresentationStateImageRelation::ReadFromModule(const SPresentationStateModule& constModule,
                                                     int index, bool merge) {
  (void)index;
  // The const is dropped for the sequence lookups below; nothing is set on the module.
  auto& module = const_cast<SPresentationStateModule&>(constModule);
  if (!merge) {
    // The records keep what the viewer knows of their images; the display values go.
    for (auto& [owner, record] : m_images) {
      ImageDisplayRecord fresh;
      fresh.corrected = record.corrected;
      fresh.image = record.image;
      fresh.sopClassUid = record.sopClassUid;
      record = fresh;
    }
    m_series.clear();
  }
  const std::wstring study = module.study.studyInstanceUid.Value();
  std::vector<SImageOwnerID> owners;
  CollectSeriesImageOwners(module.referencedSeries, owners);
  std::map<std::wstring, SImageOwnerID> bySop;  // frame key -> owner
  for (SImageOwnerID owner : owners) {
    owner.studyUid = study;
    ImageDisplayRecord& record = m_images[owner];
    // CreateDicomModules flips the inverse of an uncorrected image with photometric 3. The shape
    // read here already contains that flip, and the mark keeps the next save from applying it
    // again.
    record.corrected = true;
    if (SReferencedSeriesModule* series = module.referencedSeries.FindItem(owner.seriesUid)) {
      SReferencedSOPModule* image = series->referencedImageSequence.FindItem(owner.sopInstanceUid);
      if (!image && owner.frame > 0)
        image = series->referencedImageSequence.FindItem(
            owner.sopInstanceUid.substr(0, owner.sopInstanceUid.rfind(L'.')));
      if (image) record.sopClassUid = image->referencedSopClassUid.Value();
    }
    record.flip = module.imageHorizontalFlip.Value() == L"Y";
    // The writer stores quarter turns times 90, so 270 becomes 3 again; the remainder brings a
    // full turn or more back into range, 450 giving 1.
    record.quarterTurns = module.imageRotation.IsNull() ? 0 : (module.imageRotation.Value() / 90) % 4;
    record.inverse = module.presentationLutShape.Value() == L"INVERSE";
    if (!module.rescaleSlope.IsNull()) {
      const double slope = module.rescaleSlope.Value(), intercept = module.rescaleIntercept.Value();
      // The image's own rescale is written when the record has no override.
      const bool own = record.image.rows > 0 && Single(slope) == Single(record.image.rescaleSlope) &&
                       Single(intercept) == Single(record.image.rescaleIntercept);
      record.overrideRescale = !own;
      record.rescaleSlope = own ? 1.0 : slope;
      record.rescaleIntercept = own ? 0.0 : intercept;
    }
    // Holds until a displayed area item below sets another mode.
    record.displayMode = 2;
    bySop[owner.sopInstanceUid] = owner;
  }
  // Calls apply for the records of the images a sequence names. References are matched by frame
  // key against the images collected above, and one to an image outside the module's referenced
  // series is ignored.
  auto forEach = [&](SReferencedSOPSequence& images, auto apply) {
    std::vector<SImageOwnerID> refs;
    CollectImageOwners(nullptr, images, module.referencedSeries, refs);
    for (const SImageOwnerID& ref : refs) {
      auto it = bySop.find(ref.sopInstanceUid);
      if (it != bySop.end()) apply(m_images[it->second]);
    }
  };
  for (std::size_t i = 0; i < module.voiLuts.GetItemCount(); ++i) {
    SSoftcopyVoiLutModule* voi = module.voiLuts.GetItem(i);
    const auto& c = voi->windowCenter.Value();
    const auto& w = voi->windowWidth.Value();
    // Only the first window of an item is used, and an item that lacks its centre or its width
    // changes nothing.
    if (c.empty() || w.empty()) continue;
    forEach(voi->referencedImageSequence, [&](ImageDisplayRecord& r) {
      r.colorTable.windowCenter = c[0];
      r.colorTable.windowWidth = w[0];
    });
  }
  for (std::size_t i = 0; i < module.palettes.GetItemCount(); ++i) {
    SPaletteModule* palette = module.palettes.GetItem(i);
    forEach(palette->referencedImageSequence,
            [&](ImageDisplayRecord& r) { r.colorTable.name = palette->paletteDescription.Value(); });
  }
  for (std::size_t i = 0; i < module.displayedAreas.GetItemCount(); ++i) {
    SDisplayedAreaModule* area = module.displayedAreas.GetItem(i);
    const std::wstring mode = area->presentationSizeMode.Value();
    const int displayMode = mode == L"SCALE TO FIT" ? 5 : mode == L"TRUE SIZE" ? 3 : mode == L"MAGNIFY" ? 4 : 2;
    auto apply = [&](ImageDisplayRecord& r) {
      r.displayMode = displayMode;
      // Each image converts the corners with its own size, so one item can give different
      // rectangles; while the size is unknown, 1000 is assumed.
      const SDisplayRect rect = PixelsToRect(area->topLeft.Value(), area->bottomRight.Value(), r.image);
      // The whole image is the default rectangle, not a displayed area of its own.
      r.displayedArea = rect == r.defaultRect ? SDisplayRect{} : rect;
    };
    // An area without references applies to all images of the module.
    if (area->referencedImageSequence.GetItemCount() == 0)
      for (auto& [sop, owner] : bySop) apply(m_images[owner]);
    else
      forEach(area->referencedImageSequence, apply);
  }
  for (std::size_t i = 0; i < module.seriesStates.GetItemCount(); ++i) {
    SSequencePresentationStateModule* item = module.seriesStates.GetItem(i);
    SSeriesEntry entry;
    entry.studyUid = item->studyInstanceUid.Value();
    entry.seriesUid = item->seriesInstanceUid.Value();
    entry.secondKey = item->groupId.Value();
    // Only valid records are written, so the presence of an item is enough to call the record
    // valid.
    entry.record.valid = true;
    entry.record.displayValue = item->displayValue.Value();
    entry.record.pageFormat = item->pageFormat.Value();
    entry.record.activePage = item->activePage.Value();
    // Every object of a state carries the series items: a merged object's replace them.
    auto same = std::find_if(m_series.begin(), m_series.end(), [&](const SSeriesEntry& e) {
      return e.seriesUid == entry.seriesUid && e.secondKey == entry.secondKey &&
             plat::EqualNoCase(e.studyUid, entry.studyUid);
    });
    if (same != m_series.end())
      *same = entry;
    else
      m_series.push_back(entry);
  }
  return true;
}

// --- dependent states, anchors, references ---------------------------------------------------

bool WriteDependentState(const DependentStateRecord& record, SDependentPSModule* item) {
  // The storage kind is written as a short text. A kind other than 0, 2 and 3 gives an empty one,
  // which ReadDependentState reads back as 0.
  if (!item) return false;
  item->identifier.Set(record.identifier);
  item->dataFormat.Set(record.storageKind == 0   ? L"ini"
                       : record.storageKind == 2 ? L"hx"
                       : record.storageKind == 3 ? L"nio"
                                                 : L"");
  // Roles 0 to 2 are written as text in the interface language, role 1 as text 31177 for instance;
  // other roles are written as a decimal number.
  if (record.role >= 0 && record.role <= 2)
    item->role.Set(Translated(31176 + record.role));
  else
    item->role.Set(std::to_wstring(record.role));
  item->name.Set(record.name);
  return true;
}

bool ReadDependentState(DependentStateRecord& record, const SDependentPSModule* item) {
  if (!item) return false;
  record.identifier = item->identifier.Value();
  const std::wstring format = item->dataFormat.Value();
  record.storageKind = plat::EqualNoCase(format, L"nio") ? 3 : plat::EqualNoCase(format, L"hx") ? 2 : 0;
  // WriteDependentState does not store this field, so a value left over in a reused record is
  // cleared.
  record.third.clear();
  const std::wstring role = item->role.Value();
  // The current language's texts and the English ones, so that a language change keeps
  // the roles.
  (void)ViewerKeyImagesResourcePack(nullptr);
  auto is = [&](unsigned id) {
    // Role texts are accepted from two sets, 31068 to 31070 and 31176 to 31178. What matches
    // neither is read as a number, so an empty or unknown text ends up as role 0.
    return !role.empty() && CTransEngine::GetInstance()->MatchesString(role, id);
  };
  if (is(31068) || is(31176))
    record.role = 0;
  else if (is(31069) || is(31177))
    record.role = 1;
  else if (is(31070) || is(31178))
    record.role = 2;
  else
    record.role = static_cast<int>(std::wcstol(role.c_str(), nullptr, 10));
  record.name = item->name.Value();
  return true;
}

// Adds the images of one module to a map from image UID and frame to the UID of the presentation
// state. A module of another kind or without a UID adds nothing, and when two modules name the
// same image the later call wins.
void MapImagesToPresentationState(CDicomModule* dicomModule,
                                  std::map<std::pair<std::wstring, int>, std::wstring>& map) {
  auto* module = dynamic_cast<SPresentationStateModule*>(dicomModule);
  if (!module) return;
  const std::wstring uid = module->identification.sopInstanceUid.Value();
  if (uid.empty()) return;
  std::vector<std::wstring> keys;
  module->referencedSeries.GetKeys(keys);
  for (const auto& key : keys) {
    SReferencedSeriesModule* series = module->referencedSeries.FindItem(key);
    if (!series) continue;
    std::vector<std::wstring> images;
    series->referencedImageSequence.GetKeys(images);
    for (const auto& imageKey : images) {
      SReferencedSOPModule* image = series->referencedImageSequence.FindItem(imageKey);
      if (!image || image->referencedSopInstanceUid.IsNull()) continue;
      if (image->frameSplit) {
        // Read back, a frame list is one item per frame: each frame maps.
        std::int64_t frame = -1;
        const std::wstring base = image->SplitFrameKey(&frame);
        map[{base, static_cast<int>(frame)}] = uid;
        continue;
      }
      // Frame -1 stands for an image referenced without frames.
      const int frame = image->referencedFrameNumber.GetCount() > 0
                            ? static_cast<int>(image->referencedFrameNumber.GetAt(0))
                            : -1;
      map[{image->referencedSopInstanceUid.Value(), frame}] = uid;
    }
  }
}

// Brings a label into the form of a DICOM code string: capitals, digits and underscores, at most
// 16 characters. "Key image 1" becomes KEY_IMAGE_1. Load takes the label from this attribute, so a
// saved label comes back in this form.
std::wstring ContentLabelText(const std::wstring& label) {
  std::wstring out;
  for (wchar_t c : label) {
    if (out.size() == 16) break;
    const wchar_t u = static_cast<wchar_t>(std::towupper(c));
    out += (u >= L'A' && u <= L'Z') || (u >= L'0' && u <= L'9') || u == L'_' ? u : L'_';
  }
  return out.empty() ? L"UNNAMED" : out;
}

// An index outside the table gives "None" instead of reading past its end.
std::wstring SuvTypeName(int index) {
  return index >= 0 && index < 5 ? kSuvTypes[index] : kSuvTypes[0];
}

// The match is exact, including case; an unknown name gives 0, the index of "None".
int SuvTypeIndex(const std::wstring& name) {
  for (int i = 0; i < 5; ++i)
    if (name == kSuvTypes[i]) return i;
  return 0;
}

// The name and the value are joined by a semicolon that is written even without a value: position
// 7 gives "OMM_POSITION;7", everything gives "OMM_ALL;". A kind out of range is written as
// OMM_NONE.
std::wstring OmmSelection::ToText() const {
  static const wchar_t* const names[] = {L"OMM_POSITION", L"OMM_LABEL", L"OMM_ALL", L"OMM_NONE"};
  const int k = kind >= 0 && kind < 4 ? kind : 3;
  const std::wstring value = k == 0 ? std::to_wstring(position) : k == 1 ? label : L"";
  return plat::Format(L"%ls;%ls", names[k], value.c_str());
}

// Splits at the first semicolon only, so a label may contain further ones. An unknown name returns
// false and leaves the selection as it was; a position that is not a number becomes 0.
bool OmmSelection::Parse(const std::wstring& text) {
  static const wchar_t* const names[] = {L"OMM_POSITION", L"OMM_LABEL", L"OMM_ALL", L"OMM_NONE"};
  const std::size_t semi = text.find(L';');
  const std::wstring name = text.substr(0, semi);
  const std::wstring value = semi == std::wstring::npos ? L"" : text.substr(semi + 1);
  for (int k = 0; k < 4; ++k)
    if (name == names[k]) {
      kind = k;
      position = k == 0 ? static_cast<int>(std::wcstol(value.c_str(), nullptr, 10)) : 0;
      label = k == 1 ? value : L"";
      return true;
    }
  return false;
}

// Returns the previous converter so that a caller can put it back. Ownership does not change
// hands, so the converter must outlive its use here.
IPresentationGraphicConverter* SetPresentationGraphicConverter(IPresentationGraphicConverter* c) {
  IPresentationGraphicConverter* old = g_converter;
  g_converter = c;
  return old;
}
IPresentationGraphicConverter* GetPresentationGraphicConverter() { return g_converter; }

IStudyPartTransport* SetStudyPartTransport(IStudyPartTransport* transport) {
  IStudyPartTransport* old = g_transport;
  g_transport = transport;
  return old;
}

// --- the state ---------------------------------------------------------------------------------

CBasePresentationState::CBasePresentationState(IPresentationStudy* study, const std::wstring& type)
    : m_study(study), m_type(type) {}

// Written out because the layout is held by a unique pointer and has to be cloned; a new field
// must be added to this list by hand. The study pointer is shared with the original.
CBasePresentationState::CBasePresentationState(const CBasePresentationState& other)
    : CStoredObjectsPresentationState(other),
      m_study(other.m_study),
      m_type(other.m_type),
      m_created(other.m_created),
      m_kind(other.m_kind),
      m_label(other.m_label),
      m_stateDescription(other.m_stateDescription),
      m_creatorName(other.m_creatorName),
      m_sopInstanceUid(other.m_sopInstanceUid),
      m_suvTypeIndex(other.m_suvTypeIndex),
      m_qaIndex(other.m_qaIndex),
      m_omm(other.m_omm),
      m_dependentStates(other.m_dependentStates),
      m_anchors(other.m_anchors),
      m_measurements(other.m_measurements),
      m_activeAnchorId(other.m_activeAnchorId),
      m_loadedObjects(other.m_loadedObjects),
      m_complete(other.m_complete),
      m_loaded(other.m_loaded),
      m_graphics(other.m_graphics),
      m_relation(other.m_relation) {
  if (other.m_layout) m_layout = std::make_unique<CStudyLayoutData>(*other.m_layout);
}

CBasePresentationState::~CBasePresentationState() = default;

void CBasePresentationState::SetLayoutData(std::unique_ptr<CStudyLayoutData> layout) {
  m_layout = std::move(layout);
}

// The fields are filled in either case; valid says whether creation date, owner and title are all
// there, so check it before using the identity.
SObjectIdentity CBasePresentationState::GetIdentity() const {
  SObjectIdentity id;
  id.creationDate = m_created.value;
  id.owner = GetOwnerName();
  id.title = m_label;
  id.studyText = m_study ? m_study->GetStudyKey() : L"";
  id.valid = m_created.status == SDateTime::VALID && !id.owner.empty() && !id.title.empty();
  return id;
}

// Besides the kind, a label such as K_3 or K-3 is enough. Both separators are accepted;
// ContentLabelText turns the hyphen into an underscore on saving, so K-3 is read back as K_3 and
// still recognised.
bool CBasePresentationState::IsKeyImageState() const {
  if (plat::EqualNoCase(m_kind, L"KIN")) return true;
  return m_label.size() > 2 && m_label[0] == L'K' && (m_label[1] == L'_' || m_label[1] == L'-') &&
         std::iswdigit(m_label[2]);
}

// The key image test takes precedence: a state of kind QA labelled K_1 is not a QA state.
bool CBasePresentationState::IsQaState() const {
  return !IsKeyImageState() && plat::EqualNoCase(m_kind, L"QA");
}

// Copies the anchors and measurements out of the study's manager. The lists are cleared first, so
// without a study or manager they end up empty and the result is false. The active id is taken
// over only if an anchor with that id is in the list, and is -1 otherwise.
bool CBasePresentationState::SnapshotAnchors() {
  m_anchors.clear();
  m_measurements.clear();
  I3dAnchorManager* manager = m_study ? m_study->GetAnchorManager() : nullptr;
  if (!manager) return false;
  m_activeAnchorId = -1;
  const int active = manager->GetActiveAnchorId();
  for (int i = 0; i < manager->GetAnchorCount(); ++i)
    if (const C3dAnchor* anchor = manager->GetAnchor(i)) {
      m_anchors.push_back(*anchor);
      if (anchor->id == active) m_activeAnchorId = active;
    }
  for (int i = 0; i < manager->GetMeasurementCount(); ++i)
    if (const S3dAnchorLink* link = manager->GetMeasurement(i)) m_measurements.push_back(*link);
  return true;
}

// Fills everything that does not depend on the images: identification, creator, patient, study,
// series and the graphic layer. False without study or module, or when the study cannot supply its
// attributes; the module is then only partly filled and must not be stored.
bool BuildPresentationStateHeader(IPresentationStudy* study, SPresentationStateModule* module,
                                  const std::wstring& seriesInstanceUid, const SDateTime& created,
                                  std::wstring studyKey) {
  if (!study || !module) return false;
  // The character set of the interface language.
  std::wstring characterSet;
  // The terms are joined with a backslash, the separator DICOM uses between multiple values.
  // Without a term the attribute is left unset.
  for (const std::wstring& term : GetCharacterSetsForLanguage(CTransEngine::GetInstance()->LanguageId()))
    characterSet += (characterSet.empty() ? L"" : L"\\") + term;
  module->SetCharacterSet(characterSet);
  if (!characterSet.empty()) module->identification.specificCharacterSet.Set(characterSet);
  module->identification.sopClassUid.Set(kGspsSopClassUid);
  // A new UID on every call, so that saving a state again creates new objects instead of reusing
  // the identity of stored ones.
  module->identification.sopInstanceUid.Set(NewUid());
  FillCreatorModule(&module->creator, created);
  module->creator.presentationCreationDate.Set(created);
  module->creator.presentationCreationTime.Set(created);
  const SStatePatient patient = study->GetPatient();
  module->patient.patientName.Set(patient.name);
  module->patient.patientId.Set(patient.id);
  // DICOM wants sex and birth date to be present even when they are unknown, so they are written
  // empty; the issuer of the patient ID is optional and is left out.
  if (!patient.sex.empty())
    module->patient.patientSex.Set(patient.sex);
  else
    module->patient.patientSex.SetEmptyWritten(true);
  if (patient.birthDate.status == SDateTime::VALID)
    module->patient.patientBirthDate.Set(patient.birthDate);
  else
    module->patient.patientBirthDate.SetEmptyWritten(true);
  if (!patient.issuer.empty())
    module->patient.issuerOfPatientId.Set(patient.issuer);
  else
    module->patient.issuerOfPatientId.SetNull(true);
  const bool studyFilled = study->FillGeneralStudyModule(module->study, studyKey);
  studyKey.clear();
  if (!studyFilled) return false;
  module->series.modality.Set(L"PR");
  module->series.seriesDate.Set(created);
  module->series.seriesTime.Set(created);
  module->series.seriesInstanceUid.Set(seriesInstanceUid);
  module->series.seriesNumber.Set(1);
  module->identification.contentTime.Set(created);
  module->identification.contentDate.Set(created);
  module->secondCreator.Set(L"Tarvix PACS");
  module->creatorBlockValue.Set(L"U");
  module->displayListMarker.Set(L"DISPLAYLIST");
  // The annotations written by AddGraphicAnnotation name this layer, so the module has to define
  // it.
  auto* layer = new SGraphicLayerModule;
  layer->graphicLayer.Set(kUserGraphicLayer);
  layer->graphicLayerOrder.Set(1);
  module->graphicLayers.AddItem(layer);
  return true;
}

// Builds one module per group of images with equal keys. The first image of a group creates the
// module and fills its module-wide parts; later ones only add references, windows, areas and
// annotations. Three images of which one is flipped, otherwise alike, give two modules, each with
// the object count 2. The modules share one series UID and creation time, and the caller owns
// them. Without a study the result is empty.
std::vector<SModuleEntry> CBasePresentationState::CreateDicomModules() {
  std::vector<SModuleEntry> result;
  SnapshotAnchors();
  const std::wstring seriesUid = NewUid();
  // A state that was loaded keeps its creation time when it is saved again.
  const SDateTime created = m_created.status == SDateTime::VALID ? m_created : Now();
  std::unique_ptr<CConfigFileLoader> layout = std::make_unique<CConfigFileLoader>();
  if (!IsKeyImageState() && m_layout) m_layout->Save(layout.get());
  const bool split = EnvironmentSwitch("ZOR_SPLIT_ALL_GSPS");

  // The owned graphics (shutters travel in the shutter attributes) and their numbers.
  OwnedNumbers numbers;
  std::vector<std::pair<SGraffityKey, const CGraffity*>> owned;
  // Numbers the graphics from 1 across all images. The list keeps pointers into m_graphics, which
  // therefore must not be changed until the modules are built.
  for (const auto& [key, list] : m_graphics.Map())
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (IsShutter(list[i])) continue;
      owned.emplace_back(key, &list[i]);
      numbers[{key, i}] = static_cast<int>(owned.size());
    }

  // Declared before the groups and so destroyed after them, because the group keys point to these
  // modules.
  std::list<std::unique_ptr<SShutterModule>> shutters;
  std::map<PresentationGroupKey, SGroup, GroupKeyLess> groups;
  int instance = 1, splitCounter = 0;
  static const GraffityList kNoGraphics;
  for (const auto& [owner, record] : m_relation.Images()) {
    PresentationGroupKey key;
    // The effective rescale goes into the key: an override equal to the image's own values puts
    // the image in the same group as one without an override.
    key.slope = Single(record.overrideRescale ? record.rescaleSlope : record.image.rescaleSlope);
    key.intercept =
        Single(record.overrideRescale ? record.rescaleIntercept : record.image.rescaleIntercept);
    key.inverse = record.inverse;
    // The key carries the effective shape: an uncorrected image with photometric 3 and inverse off
    // is grouped and written as INVERSE.
    if (!record.corrected && record.image.photometric == 3) key.inverse = !key.inverse;
    key.rotation = record.quarterTurns * 90;
    key.flip = record.flip;
    key.signedPixels = record.image.unsignedPixels ? 0 : 1;
    key.splitIndex = split ? splitCounter++ : 0;
    key.studyKey = owner.studyUid;
    const GraffityList& imageGraphics =
        m_graphics.FindList(SGraffityKey::Image(owner.seriesUid, owner.sopInstanceUid));
    // Each image needs its shutters in module form before its group is known, since the key
    // compares them by content.
    shutters.push_back(std::make_unique<SShutterModule>());
    StoreShutters(*shutters.back(), imageGraphics);
    key.shutter = shutters.back().get();

    auto it = groups.find(key);
    if (it == groups.end()) {
      SGroup group;
      group.module = std::make_unique<SPresentationStateModule>();
      SPresentationStateModule& m = *group.module;
      m.privateCreator.Set(kViewerPrivateCreator);
      m.instanceNumber.Set(instance++);
      m.suvType.Set(SuvTypeName(m_study ? m_study->GetSuvTypeIndex() : 0));
      // The series items, owned graphics, anchors and dependent states are repeated in full in
      // each module, not only those of its own images. The load relies on this and replaces or
      // skips the repeats.
      for (std::size_t s = 0; s < m_relation.Series().size(); ++s) {
        const SSeriesEntry& entry = m_relation.Series()[s];
        auto item = std::make_unique<SSequencePresentationStateModule>();
        if (!entry.record.Fill(*item)) continue;
        std::wstring study = m_study ? m_study->GetStudyUid() : L"";
        // The index is the position in the relation's series list; invalid entries that were
        // skipped still count, so the study must number its series in the same order.
        const std::wstring seriesStudy = m_study ? m_study->GetSeriesStudyUid(s) : L"";
        if (!seriesStudy.empty() && seriesStudy != study) study = seriesStudy;
        item->studyInstanceUid.Set(study);
        item->seriesInstanceUid.Set(entry.seriesUid);
        item->groupId.Set(entry.secondKey);
        m.seriesStates.AddItem(item.release());
      }
      // The number n + 1 equals the one given to the same graphic in the numbers map, and this
      // links the record to its drawn objects.
      for (std::size_t n = 0; n < owned.size(); ++n) {
        auto item = std::make_unique<SOwnedGraffityModule>();
        item->privateCreator.Set(kViewerPrivateCreator);
        item->number.Set(static_cast<int>(n + 1));
        item->seriesUid.Set(owned[n].first.sequenceId);
        item->sopInstanceUid.Set(owned[n].first.imageId);
        // A relation holding this single graphic under its key, so that each record can be read
        // back without the others.
        CGraffityImageRelation one;
        one.GetList(owned[n].first).push_back(*owned[n].second);
        CBasicConfigFileLoader text;
        one.Save(text);
        item->record.StoreControlFileInBinary(&text);
        m.ownedGraphics.AddItem(item.release());
      }
      if (layout->GetSectionCount() > 0) m.controlFileText.StoreControlFileInBinary(layout.get());
      if (IsKeyImageState())
        m.ommText.SetNull(true);
      else
        m.ommText.Set(m_omm.ToText());
      StoreShutters(m.shutter, imageGraphics);
      // Without a header the new group is discarded and the image left out; the next image with
      // the same key tries again. The instance number used up is not given out again.
      if (!BuildPresentationStateHeader(m_study, &m, seriesUid, created, owner.studyUid)) continue;
      m.kind.Set(m_kind);
      for (std::size_t a = 0; a < m_anchors.size(); ++a) {
        auto item = std::make_unique<SAnchorItemModule>();
        CBasicConfigFileLoader text;
        // The sections are numbered from 1, and Load finds them by the part of the name up to the
        // number sign; both ends have to change together.
        m_anchors[a].Save(text.AddSection(plat::Format(L"Anchor3d#%d", static_cast<int>(a + 1))),
                          m_anchors[a].id == m_activeAnchorId);
        item->record.StoreControlFileInBinary(&text);
        item->active.Set(m_anchors[a].id == m_activeAnchorId ? 1 : 0);
        m.anchors.anchors.AddItem(item.release());
      }
      for (std::size_t a = 0; a < m_measurements.size(); ++a) {
        auto item = std::make_unique<SAnchorItemModule>();
        CBasicConfigFileLoader text;
        m_measurements[a].Save(
            text.AddSection(plat::Format(L"Anchor3dMeas#%d", static_cast<int>(a + 1))));
        item->record.StoreControlFileInBinary(&text);
        m.anchors.measurements.AddItem(item.release());
      }
      for (const DependentStateRecord& dependent : m_dependentStates) {
        auto item = std::make_unique<SDependentPSModule>();
        if (WriteDependentState(dependent, item.get())) m.dependentStates.AddItem(item.release());
      }
      m.contentLabel.Set(ContentLabelText(m_label));
      m.creator.contentCreatorName.Set(m_creatorName);
      if (!m_stateDescription.empty())
        m.contentDescription.Set(m_stateDescription);
      else
        m.contentDescription.Set(plat::Format(L"%ls for exam_ckey %ls", IsRpps() ? L"RPPS" : L"GSPS",
                                              m_study ? m_study->GetExamKey().c_str() : L""));
      // From here on the module-wide values come from the key and not from the record, because the
      // key holds the effective values that all images of the group share.
      m.rescaleSlope.Set(key.slope);
      m.rescaleIntercept.Set(key.intercept);
      // The rescale type is not part of the key, so the first image of the group decides it.
      m.rescaleType.Set(record.image.rescaleType.empty() ? L"US" : record.image.rescaleType);
      m.imageRotation.Set(key.rotation);
      m.presentationLutShape.Set(key.inverse ? L"INVERSE" : L"IDENTITY");
      m.imageHorizontalFlip.Set(key.flip ? L"Y" : L"N");
      m.signedPixelFlag.Set(key.signedPixels);
      it = groups.emplace(key, std::move(group)).first;
    }
    SGroup& group = it->second;
    SPresentationStateModule& m = *group.module;
    // A DICOM image reference needs the class as well as the instance UID, so an image of unknown
    // class is not referenced.
    if (!record.sopClassUid.empty()) {
      std::wstring series = owner.seriesUid;
      if (series.empty() && m_study) series = m_study->ResolveSeriesUid(owner.sopInstanceUid);
      SReferencedSeriesModule* item = m.referencedSeries.FindItem(series);
      if (!item) {
        auto created_item = new SReferencedSeriesModule;
        created_item->seriesInstanceUid.Set(series);
        m.referencedSeries.AddItem(created_item);
        // Looked up again after adding, so that the item used is the one held by the sequence; if
        // it is not there, the image reference is left out.
        item = m.referencedSeries.FindItem(series);
      }
      if (item) AddReference(item->referencedImageSequence, record, owner);
      AddVoiLutAndPalette(owner, record, group);
      AddDisplayedArea(owner, record, group);
    }
    std::vector<std::pair<SGraffityKey, GraffityList*>> lists;
    m_graphics.FindByImage(owner.seriesUid, owner.sopInstanceUid, lists);
    for (auto& [graphicKey, list] : lists)
      if (!list->empty()) AddGraphicAnnotation(owner, record, m, graphicKey, *list, numbers);
  }
  // The object count is known only now that all images are sorted into groups. Load compares it
  // with the number of objects read to tell whether the state is complete. The order of the result
  // is that of the group keys.
  for (auto& [key, group] : groups) {
    FinishPresentationModule(*group.module);
    group.module->objectCount.Set(static_cast<int>(groups.size()));
    // Ownership passes to the entry, and the true marks it as one to be deleted by whoever
    // consumes the list, as SaveModulesToServer does.
    result.push_back({true, group.module.release()});
  }
  return result;
}

// Parses a stored object and copies the identifiers a caller needs to sort it. The output is
// touched only on success; a null buffer or unreadable data returns false.
bool ReadStoredStateObject(const void* buffer, std::size_t length, SStoredStateObject& out) {
  auto module = std::make_shared<SPresentationStateModule>();
  if (!buffer || !module->ImportFromMemory(static_cast<const std::uint8_t*>(buffer), length, 0))
    return false;
  out.sopClass = module->identification.sopClassUid.Value();
  out.sopInstance = module->identification.sopInstanceUid.Value();
  out.modality = module->series.modality.Value();
  out.seriesUid = module->series.seriesInstanceUid.Value();
  out.module = std::move(module);
  return true;
}

bool CBasePresentationState::Load(const std::wstring& objectId, CDicomFile& object, bool append) {
  (void)objectId;
  SPresentationStateModule* module = StoredStateModule(object);
  return module && Load(module, append);
}

// Reads one object of a state that may consist of several. The first is loaded without merge,
// which restarts the count of loaded objects, and the others with it. That reset comes before the
// checks, so it has happened even when false is returned for a module of another kind or one
// without a UID.
bool CBasePresentationState::Load(CDicomModule* dicomModule, bool merge) {
  if (!merge) {
    m_loadedObjects.clear();
    m_complete = true;
    m_dependentStates.clear();
  }
  const bool reduced = plat::EqualNoCase(m_type, L"RPPS");
  auto* module = dynamic_cast<SPresentationStateModule*>(dicomModule);
  if (!module) return false;
  const std::wstring uid = module->identification.sopInstanceUid.Value();
  if (uid.empty()) return false;
  m_sopInstanceUid = uid;
  // A reduced state keeps a creation time it already has; for other types the object read last
  // decides.
  if (!reduced || m_created.status == SDateTime::INVALID) {
    const SDateTime date = module->creator.presentationCreationDate.Value();
    const SDateTime time = module->creator.presentationCreationTime.Value();
    if (!module->creator.presentationCreationDate.IsNull())
      m_created = CombineDateAndTime(date, time);
  }
  if (!module->suvType.IsNull()) m_suvTypeIndex = SuvTypeIndex(module->suvType.Value());
  if (!IsKeyImageState()) {
    // The writer puts the same layout into all objects of a state, so the first one is enough.
    if (!module->controlFileText.IsNull() && !merge) {
      CConfigFileLoader layout;
      if (module->controlFileText.LoadControlFileFromBinary(&layout)) {
        if (!m_layout) m_layout = std::make_unique<CStudyLayoutData>();
        m_layout->Load(&layout);
      }
    }
    m_omm.Parse(module->ommText.Value());
    m_omm.studyUid = m_study ? m_study->GetStudyUid() : L"";
  }
  LoadShutters(*module, m_graphics);
  std::set<int> ownedNumbers;
  LoadAnnotations(*module, ownedNumbers);
  int withGraphics = 0;
  for (const auto& [key, list] : m_graphics.Map())
    if (!list.empty()) ++withGraphics;
  DebugTrace(L"CPresentationState::Load(): %d images with graffity\n", withGraphics);
  m_kind = module->kind.Value();
  // Replaced and not merged, because each object carries the complete lists. Records that cannot
  // be read or lack their section are skipped one by one.
  m_anchors.clear();
  m_measurements.clear();
  m_activeAnchorId = -1;
  for (std::size_t i = 0; i < module->anchors.anchors.GetItemCount(); ++i) {
    CBasicConfigFileLoader text;
    if (!module->anchors.anchors.GetItem(i)->record.LoadControlFileFromBinary(&text)) continue;
    const auto sections = text.FindSections(L"Anchor3d#");
    if (sections.empty()) continue;
    C3dAnchor anchor;
    bool active = false;
    if (!anchor.Load(sections.front(), &active)) continue;
    if (active) m_activeAnchorId = anchor.id;
    m_anchors.push_back(anchor);
  }
  for (std::size_t i = 0; i < module->anchors.measurements.GetItemCount(); ++i) {
    CBasicConfigFileLoader text;
    if (!module->anchors.measurements.GetItem(i)->record.LoadControlFileFromBinary(&text)) continue;
    const auto sections = text.FindSections(L"Anchor3dMeas#");
    if (sections.empty()) continue;
    S3dAnchorLink link;
    link.Load(sections.front());
    m_measurements.push_back(link);
  }
  m_relation.ReadFromModule(*module, -1, merge);
  m_label = module->contentLabel.Value();
  m_stateDescription = module->contentDescription.Value();
  // Without a stored kind the description decides: QA in either case, PSD and KIN only in
  // capitals, and all else, such as "GSPS for exam_ckey 12", becomes PS.
  if (m_kind.empty()) {
    if (plat::EqualNoCase(m_stateDescription, L"QA"))
      m_kind = L"QA";
    else if (m_stateDescription == L"PSD" || m_stateDescription == L"KIN")
      m_kind = m_stateDescription;
    else
      m_kind = L"PS";
  }
  // Taken from the first object that supplies some, since the others repeat them. Entries without
  // an identifier or a name are dropped.
  if (m_dependentStates.empty())
    for (std::size_t i = 0; i < module->dependentStates.GetItemCount(); ++i) {
      DependentStateRecord record;
      if (ReadDependentState(record, module->dependentStates.GetItem(i)) &&
          !record.identifier.empty() && !record.name.empty())
        m_dependentStates.push_back(record);
    }
  // A set of UIDs, so an object read twice counts once. With an object count of 3 the state is
  // incomplete after two objects and complete after the third; without a count the flag keeps its
  // value.
  m_loadedObjects.insert(uid);
  if (!module->objectCount.IsNull() && module->objectCount.Value() != 0)
    m_complete = static_cast<std::size_t>(module->objectCount.Value()) == m_loadedObjects.size();
  m_loaded = true;
  return true;
}

// Restores graphics from two sources: first the viewer's own records, which hold the graphics as
// saved, then the drawn DICOM objects through the converter. Drawn objects belonging to a restored
// record are skipped, so the records have to be read first.
void CBasePresentationState::LoadAnnotations(SPresentationStateModule& module,
                                             std::set<int>& ownedNumbers) {
  // For objects of another creator, or with the switch on, the records are passed over; the set of
  // numbers stays empty and all drawn objects are converted.
  if (!IgnoreInternalGraffity() &&
      plat::EqualNoCase(module.privateCreator.Value(), kViewerPrivateCreator)) {
    for (std::size_t i = 0; i < module.ownedGraphics.GetItemCount(); ++i) {
      SOwnedGraffityModule* item = module.ownedGraphics.GetItem(i);
      CBasicConfigFileLoader text;
      if (!item->record.LoadControlFileFromBinary(&text)) continue;
      CGraffityImageRelation one;
      if (!one.Load(text)) continue;
      // Every object of a state carries all its graphics: one already restored from an
      // earlier object of the same state is not added again.
      for (const auto& [key, list] : one.Map()) {
        GraffityList& target = m_graphics.GetList(key);
        for (const CGraffity& g : list) {
          const bool known = std::any_of(target.begin(), target.end(),
                                         [&](const CGraffity& t) { return t.uniqueId == g.uniqueId; });
          if (!known) target.push_back(g);
        }
      }
      // Entered also when the graphic was already known from an earlier object, so that its drawn
      // copies in this one are skipped as well.
      ownedNumbers.insert(item->number.Value());
    }
  }
  IPresentationGraphicConverter* converter = g_converter;
  // The top of the stack names the images an annotation belongs to: its own references if it has
  // some, otherwise all images of the module. With neither, the annotation is skipped.
  std::vector<std::vector<SImageOwnerID>> stack;
  std::vector<SImageOwnerID> objectOwners;
  CollectSeriesImageOwners(module.referencedSeries, objectOwners);
  if (!objectOwners.empty()) stack.push_back(objectOwners);
  for (std::size_t i = 0; i < module.annotations.GetItemCount(); ++i) {
    SGraphicAnnotationSequenceModule* item = module.annotations.GetItem(i);
    std::vector<SImageOwnerID> owners;
    CollectImageOwners(nullptr, item->referencedImageSequence, module.referencedSeries, owners);
    const bool pushed = !owners.empty();
    if (pushed) stack.push_back(owners);
    if (!stack.empty() && converter) {
      for (std::size_t t = 0; t < item->textObjects.GetItemCount(); ++t) {
        STextObjectModule* text = item->textObjects.GetItem(t);
        if (IsOwnedObject(text->privateCreator, text->ownedNumber, ownedNumbers)) continue;
        // An object is converted once for each image it belongs to. The owner is a copy because
        // its missing series is filled in for this call only.
        for (SImageOwnerID owner : stack.back()) {
          if (owner.seriesUid.empty())
            owner.seriesUid = module.referencedSeries.FindSeriesOfInstance(owner.sopInstanceUid);
          converter->FromTextObject(*text, owner, m_graphics);
        }
      }
      for (std::size_t g = 0; g < item->graphicObjects.GetItemCount(); ++g) {
        SGraphicObjectModule* graphic = item->graphicObjects.GetItem(g);
        if (IsOwnedObject(graphic->privateCreator, graphic->ownedNumber, ownedNumbers)) continue;
        for (SImageOwnerID owner : stack.back()) {
          if (owner.seriesUid.empty())
            owner.seriesUid = module.referencedSeries.FindSeriesOfInstance(owner.sopInstanceUid);
          converter->FromGraphicObject(*graphic, owner, m_graphics);
        }
      }
    }
    if (pushed) stack.pop_back();
  }
}

// --- reduced states ----------------------------------------------------------------------------

bool CBasePresentationState::SaveModulesToServer(std::vector<SModuleEntry>& modules) {
  // For other types the modules are left untouched and still belong to the caller; past this point
  // they are used up whatever the result.
  if (!IsRpps()) return false;
  std::vector<std::vector<std::uint8_t>> buffers;
  for (SModuleEntry& entry : modules) {
    std::vector<std::uint8_t> bytes;
    if (entry.module && entry.module->ExportToMemory(&bytes, kDcmPart10 | kDcmExplicitBig))
      buffers.push_back(std::move(bytes));
    else
      DebugTrace(L"Error framing DICOM module\n");
    // Deleted also when the export failed; such a module is only traced and left out of the
    // archive, and the others are still sent.
    if (entry.owned) delete entry.module;
    entry.module = nullptr;
  }
  modules.clear();
  if (!buffers.empty()) {
    std::vector<XOwnedBlock> blocks;
    for (const auto& b : buffers) blocks.emplace_back(static_cast<std::uint32_t>(b.size()), b.data());
    XOwnedBlock zip = PackBlocksToZip(blocks);
    if (!zip.Empty())
      return PostPresentationStateArchive(std::vector<std::uint8_t>(zip.Data(), zip.Data() + zip.Size()));
  }
  // Reached only when no module could be exported or the archive came out empty.
  m_keptObjects = std::move(buffers);
  return false;
}

// Posts the archive and keeps the reply text. Exceptions from the transport do not leave this
// method: they are shown as a warning with the request in its context, and the result is false.
bool CBasePresentationState::PostPresentationStateArchive(const std::vector<std::uint8_t>& archive) {
  CRequestUrl url(L"studypart?");
  url.SetParam(L"action", L"save");
  url.SetParam(L"type", m_type);
  url.SetParam(L"ncdStudy", m_study ? m_study->GetStudyKey() : L"");
  const std::wstring request = url.GetUrl();
  CReportError report;
  try {
    // Created at the first post and then reused; a transport set by SetStudyPartTransport takes
    // precedence.
    static CServerStudyPartTransport server;
    IStudyPartTransport* transport = g_transport ? g_transport : &server;
    const std::vector<std::uint8_t> reply = transport->Post(request, archive);
    std::wstring text = plat::Utf8ToWide(std::string(reply.begin(), reply.end()));
    // The id may come surrounded by white space: a blank, 42 and a line break are stored as 42.
    const auto first = text.find_first_not_of(L" \t\r\n");
    const auto last = text.find_last_not_of(L" \t\r\n");
    // A save is answered by the stored part's id: a blank reply stored nothing.
    if (first == std::wstring::npos) throw std::runtime_error("blank reply");
    m_replyText = text.substr(first, last - first + 1);
    m_saved = true;
    DebugTrace(L"Saved RPPS %d bytes\n", static_cast<int>(archive.size()));
    return true;
  } catch (CBaseException& e) {
    report.SetError(e);
  } catch (...) {
    report.Error(0);
  }
  report.AddContext(L"CStudyPart::SaveFromServer failed. Parameters: %s.", request.c_str());
  report.ShowWarning(L"%s", Translated(31135).c_str());
  return false;
}

// Splits the request at the first question mark: "studypart?action=save" becomes the command
// studypart with the parameters action=save. Without one the whole text is the command.
std::vector<std::uint8_t> CServerStudyPartTransport::Post(const std::wstring& request,
                                                          const std::vector<std::uint8_t>& body) {
  const std::size_t query = request.find(L'?');
  return PostServerCommand(request.substr(0, query),
                           query == std::wstring::npos ? L"" : request.substr(query + 1),
                           body.data(), static_cast<std::uint32_t>(body.size()));
}

// Sends the archive to the base address followed by the request, with a client of its own for each
// call.
std::vector<std::uint8_t> CHttpStudyPartTransport::Post(const std::wstring& request,
                                                        const std::vector<std::uint8_t>& body) {
  CurlLibClient client;
  client.Init();
  std::vector<std::uint8_t> reply;
  // Called once per piece received, so the data is appended. libcurl takes a count smaller than
  // the one delivered as a failed transfer, hence the full size is returned.
  auto write = [](void* context, const char* data, std::size_t size) -> std::size_t {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), data, data + size);
    return size;
  };
  client.SetHeaders({"Content-Type: application/zip"});
  // The client has to be cleaned up on both paths; the exception is passed on so that the caller
  // can report it.
  try {
    client.Post(plat::WideToUtf8(m_base + request), body.data(), body.size(), write, &reply);
  } catch (...) {
    client.Cleanup();
    throw;
  }
  client.Cleanup();
  return reply;
}
