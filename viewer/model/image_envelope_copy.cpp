// The comparison copy: a local colour copy of the displayed image with "For comparison only"
// burned into its pixels, in an envelope of its own.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "viewer/core/trans_engine.h"
#include "viewer/model/image_envelope.h"
#include "viewer/model/local_image_ctrl.h"
#include "viewer/model/local_slice.h"
#include "viewer/model/sequence.h"
#include "viewer/model/slice_bitmap.h"
#include "viewer/model/study.h"
#include "viewer/model/study_envelope.h"
#include "viewer/model/study_envelope_model.h"

namespace ui = plat::ui;
namespace win = plat::ui::win;

namespace {

// Turns the rendered bitmap of a displayed image into a new local image with a text label in its
// pixels, wrapped in a second envelope. CreateComparisonCopy sizes and maps one buffer, has it
// filled from the display bitmap, has the label painted over it, unmaps it and only then builds
// the slice from it. Both helpers share the buffer's layout: top-down rows, three bytes a pixel in
// red, green, blue order, no row padding.
constexpr unsigned int kComparisonTextId = 31092;
// The largest copy made (24-bit pixels).
constexpr std::uint64_t kMaxCopyBytes = 512ull << 20;

// Fills top-down RGB rows from the slice's display bitmap; false without a rendering.
bool CopyDisplayedPixels(CSlice& slice, int w, int h, std::uint8_t* out, bool& colour) {
  SliceBitmap* bitmap = slice.GetDisplayBitmap();
  if (!bitmap || !bitmap->IsRendered()) return false;
  // The pin lasts until the function returns, so the section pointer is only read while it is
  // held.
  LPCBM pin(bitmap);
  const win::BITMAPINFOHEADER& header = bitmap->Header();
  const int bw = header.biWidth, bh = std::abs(header.biHeight), bits = header.biBitCount;
  // The output buffer was sized from the slice, so a bitmap of another size is refused rather than
  // scaled or cropped.
  if (bw != w || bh != h || (bits != 8 && bits != 24 && bits != 32)) return false;
  // DIB rows are padded to four bytes: 5 pixels at 24 bits take 15 bytes, so the stride is 16.
  const std::size_t stride = (static_cast<std::size_t>(bw) * bits / 8 + 3) / 4 * 4;
  const std::uint8_t* section = bitmap->GetBits(false);
  if (!pin.IsPinned() || !section || static_cast<std::uint64_t>(bitmap->GetSize()) < stride * bh) return false;
  // A positive height means the bottom row is stored first, so output row 0 then reads section row
  // h - 1.
  const bool bottomUp = header.biHeight > 0;
  // Only the depth decides this; the output has three bytes a pixel either way.
  colour = bits != 8;
  // The 8-bit table: the bitmap's colours, else the grey ramp.
  std::uint8_t table[256][3];
  const win::RGBQUAD* colours = bitmap->GetColors();
  for (int i = 0; i < 256; ++i) {
    table[i][0] = colours ? colours[i].rgbRed : static_cast<std::uint8_t>(i);
    table[i][1] = colours ? colours[i].rgbGreen : static_cast<std::uint8_t>(i);
    table[i][2] = colours ? colours[i].rgbBlue : static_cast<std::uint8_t>(i);
  }
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = section + stride * static_cast<std::size_t>(bottomUp ? h - 1 - y : y);
    std::uint8_t* target = out + static_cast<std::size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x, target += 3) {
      if (bits == 8) {
        std::memcpy(target, table[row[x]], 3);
      } else {
        const std::uint8_t* p = row + static_cast<std::size_t>(x) * (bits / 8);
        // DIB pixels are stored blue, green, red, so the order is swapped here; the fourth byte of
        // a 32-bit pixel is ignored.
        target[0] = p[2];
        target[1] = p[1];
        target[2] = p[0];
      }
    }
  }
  return true;
}

}  // namespace

// Draws the text into a scratch bitmap of the image's size, then uses that as a mask to paint the
// matching pixels red. The buffer must hold width * height * 3 bytes.
void BurnComparisonLabel(int width, int height, std::uint8_t* pixels) {
  if (width <= 0 || height <= 0 || !pixels) return;
  const std::wstring text = CTransEngine::GetInstance()->LoadString(kComparisonTextId);
  // The text in white on black in a 32-bit section (the window layer reads back 24 and 32 bits);
  // a pixel the text covers is one that a one-bit copy would set.
  win::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // The negative height makes the section top-down, so one index, y * width + x, addresses the
  // same pixel in the mask and in the image.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = win::BI_RGB;
  void* bits = nullptr;
  win::HBITMAP section = ui::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!section || !bits) return;
  {
    ui::Dc dc;
    dc.CreateCompatibleDC(nullptr);
    const win::HGDIOBJ oldBitmap = dc.SelectObject(section);
    const ui::Rect all{0, 0, width, height};
    dc.FillRect(&all, static_cast<win::HBRUSH>(ui::GetStockObject(win::BLACK_BRUSH)));
    dc.SetTextColor(0xFFFFFF);
    dc.SetBkMode(win::TRANSPARENT);
    win::LOGFONT lf{};
    lf.lfHeight = 72;
    lf.lfWeight = win::FW_NORMAL;
    lf.lfCharSet = win::DEFAULT_CHARSET;
    lf.lfPitchAndFamily = win::FF_SWISS;
    std::wcsncpy(lf.lfFaceName, L"Arial", 31);
    win::HFONT font = ui::CreateFontIndirect(&lf);
    win::HGDIOBJ oldFont = dc.SelectObject(font);
    const ui::Size extent = dc.GetTextExtent(text);
    win::HFONT smaller = nullptr;
    // Text larger than the image is shrunk to leave a margin. If it measures 1000 by 80 on an
    // image 500 by 400, the scale is 500 * 0.9 / 1000 = 0.45 and the font height drops from 72 to
    // 32.
    if (extent.cx > width || extent.cy > height) {
      double scale = 1;
      if (width < extent.cx && extent.cx > 0) scale = width * 0.9 / extent.cx;
      if (extent.cy * scale > height && extent.cy > 0) scale = scale * 0.9 * height / extent.cy;
      lf.lfHeight = std::max(6, static_cast<int>(lf.lfHeight * scale));
      smaller = ui::CreateFontIndirect(&lf);
      dc.SelectObject(smaller);
    }
    dc.TextOut(0, 0, text);
    // GDI objects must not be deleted while selected, so the original font goes back before either
    // created font is freed, and the original bitmap before the section is.
    dc.SelectObject(oldFont);
    if (smaller) ui::DeleteObject(smaller);
    ui::DeleteObject(font);
    dc.SelectObject(oldBitmap);
  }
  const auto* drawn = static_cast<const std::uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = drawn[static_cast<std::size_t>(y) * width + x];
      // The weights add up to 100, so white gives 255 and black 0. Smoothed glyph edges count as
      // text from 128 upwards; darker ones leave the image pixel untouched.
      const int luminance = (int((v >> 16) & 0xFF) * 30 + int((v >> 8) & 0xFF) * 59 + int(v & 0xFF) * 11) / 100;
      if (luminance < 128) continue;
      std::uint8_t* p = pixels + (static_cast<std::size_t>(y) * width + x) * 3;
      p[0] = 255;
      p[1] = 0;
      p[2] = 0;
    }
  }
  ui::DeleteObject(section);
}

// Returns null when there is no slice, study, usable size, memory or matching rendering; otherwise
// the caller owns the new envelope.
std::unique_ptr<CImageEnvelope> CImageEnvelope::CreateComparisonCopy(const std::wstring& requesterTextA,
                                                                      const std::wstring& requesterTextB) {
  CSlice* slice = GetSlice();
  if (!slice) return nullptr;
  const int w = slice->GetWidth(), h = slice->GetHeight();
  // Negative sizes become 0 and are refused with empty ones. The 64-bit product cannot wrap before
  // the limit is tested: 13377 by 13377 still fits, 13378 by 13378 does not.
  const std::uint64_t bytes = static_cast<std::uint64_t>(std::max(w, 0)) * std::max(h, 0) * 3;
  if (bytes == 0 || bytes > kMaxCopyBytes) return nullptr;
  CStudyEnvelope* studyEnvelope = m_owner ? m_owner->GetStudyEnvelope() : nullptr;
  CStudy* study = studyEnvelope ? studyEnvelope->GetStudy() : nullptr;
  if (!study) return nullptr;

  SLocalImageCtrl ctrl;
  ctrl.columns = w;
  ctrl.rows = h;
  ctrl.bits = 8;
  ctrl.isUnsigned = true;
  // Spacing and position carry over unchanged because the copy has the source's pixel grid, one to
  // one.
  ctrl.spacingX = slice->GetSpacingX();
  ctrl.spacingY = slice->GetSpacingY();
  ctrl.position = slice->GetPosition();
  ctrl.imageNumber = slice->GetImageIdNumber();
  ctrl.imageId = slice->GetImageId();
  if (!ctrl.pixels.Resize(static_cast<std::size_t>(bytes), false)) {
    std::printf("CreateComparisonCopy: no memory for %llu bytes\n", static_cast<unsigned long long>(bytes));
    return nullptr;
  }
  auto* pixels = static_cast<std::uint8_t*>(ctrl.pixels.Map());
  if (!pixels) {
    std::printf("CreateComparisonCopy: the pixel memory cannot be mapped\n");
    return nullptr;
  }
  bool colour = false;
  if (!CopyDisplayedPixels(*slice, w, h, pixels, colour)) {
    ctrl.pixels.Unmap();
    return nullptr;
  }
  ctrl.pixelKind = colour ? 2 : 1;
  // The label must follow the copy, which overwrites the whole buffer, and precede the unmapping,
  // which ends the use of this pointer.
  BurnComparisonLabel(w, h, pixels);
  ctrl.pixels.Unmap();

  auto image = std::make_unique<CLocalSlice>(m_imageParams);
  SImageIdentity identity;
  identity.studyId = study->GetStudyIdNumber();
  identity.imageIndex = slice->GetImageIdNumber();
  if (!image->InitFromLocalImage(ctrl, identity)) return nullptr;
  // Ownership moves into the envelope on the next line, so this plain pointer is kept for the
  // slice settings made at the end.
  CLocalSlice* raw = image.get();
  auto copy = std::make_unique<CImageEnvelope>(std::move(image));
  copy->SetStudy(study);
  copy->SetImageParams(m_imageParams);
  copy->SetLocalImage(true);
  copy->m_cloneFlag = true;
  copy->m_isCopy = true;
  // The display values of the source, the record's texts the requester's.
  copy->CopyDisplayValues(*this);
  // The cast gives null when the study envelope is of another type, and the record is then left
  // without a model.
  copy->m_ownerRecord.studyModel = dynamic_cast<CStudyEnvelopeModel*>(studyEnvelope);
  copy->m_ownerRecord.imageIndex = slice->GetImageIdNumber();
  copy->m_ownerRecord.textA = requesterTextA;
  copy->m_ownerRecord.textB = requesterTextB;
  copy->m_ownerRecord.series = m_owner;
  copy->m_owner = m_owner;
  copy->m_sourceSeries = m_sourceSeries;
  copy->SetStudyId(study->GetStudyIdNumber());
  if (const CStudyInfo* info = study->GetStudyInfo())
    copy->SetZavazuionNumber(info->GetZavazuionNumber().value_or(L""));
  copy->SetStatusValue(GetImageStatus());
  // The identity and the owner record keep the source's number while the slice gets the next one:
  // a source numbered 7 gives a copy numbered 8.
  raw->SetImageIdNumber(slice->GetImageIdNumber() + 1);
  // The source's rendering is already in the pixels, so the window covers the full 0 to 255 range
  // instead of applying the source's window a second time.
  SPalette palette(0, 255);
  palette.SetWindow(0, 255);
  raw->SetPalette(palette);
  return copy;
}
