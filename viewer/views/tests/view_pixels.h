// Images with 8-bit window-levelled pixels for the image-view tests and benchmark: a series of
// them, the image pane's graphic that paints them (in place of the slice image graphic), a
// grey palette double and the pixel comparison of a painted window.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/gdi.h"
#include "platform/ui/testkit.h"
#include "platform/ui/window.h"
#include "viewer/views/image_viewport.h"
#include "viewer/views/tests/fake_slice.h"
#include "viewer/views/view_palette.h"
#include "viewer/views/view_series.h"
#include "viewer/views/zor2_view.h"

namespace viewstest {

// An image of width × height grey pixels (top row first); shown at zoom 1 in the centre of
// its viewport, or fit.
class PixelImage final : public IViewImage {
 public:
  // Grey is (3x + 5y + 17·index) mod 256, so a picture drawn one pixel off or taken from the next
  // image no longer matches. Pixel (10, 20) of image 1 is 30 + 100 + 17 = 147; sums past 255 wrap
  // in the cast.
  PixelImage(int index, int width, int height) : slice(index), width_(width), height_(height) {
    pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        pixels[static_cast<std::size_t>(y) * width + x] =
            static_cast<std::uint8_t>(x * 3 + y * 5 + index * 17);
  }
  IViewSlice* GetSlice() override { return &slice; }
  plat::ui::Size GetImageSize() override { return {width_, height_}; }
  int GetImageNumber() override { return slice.GetSeriesIndex() + 1; }
  bool IsFitToViewport() override { return fit; }
  double GetZoom() override { return zoom; }
  void SetZoomAndFit(double z, bool f) override {
    zoom = z;
    fit = f;
  }
  bool IsStackImage() override { return stack; }
  // The rectangle is centred in a w × h viewport, and right and bottom are built from left and top
  // so that halving an odd margin cannot change the size. A 100 × 50 image in 300 × 300 gives
  // {100, 125, 200, 175} at zoom 1 and {0, 75, 300, 225} when fitted. An image larger than the
  // viewport gets a negative left or top.
  plat::ui::Rect GetDisplayRect(int w, int h, bool fitted, int) override {
    int dw = static_cast<int>(width_ * zoom), dh = static_cast<int>(height_ * zoom);
    if (fitted) {
      const double scale = std::min(double(w) / width_, double(h) / height_);
      // Fitted sizes round to nearest, while the zoomed sizes above truncate: 300 × 200 fitted
      // into 100 × 100 has height 66.67, which becomes 67.
      dw = int(width_ * scale + 0.5);
      dh = int(height_ * scale + 0.5);
    }
    return {(w - dw) / 2, (h - dh) / 2, (w - dw) / 2 + dw, (h - dh) / 2 + dh};
  }
  // Rows are stored one after another without a bounds check; x and y must lie inside the image.
  std::uint8_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width_ + x]; }

  // The slice is part of the image, so the pointer from GetSlice is valid only as long as the
  // image lives.
  FakeSlice slice;
  std::vector<std::uint8_t> pixels;
  bool fit = false;
  bool stack = false;
  double zoom = 1.0;

 private:
  int width_, height_;
};

class PixelSeries final : public IViewSeries {
 public:
  // A negative height, the default, makes square images. The study is kept as a plain pointer and
  // must outlive its use through the series; the images belong to the series.
  PixelSeries(IViewStudy* study, int count, int width, int height = -1) : study_(study) {
    for (int i = 0; i < count; ++i)
      images_.push_back(std::make_unique<PixelImage>(i, width, height < 0 ? width : height));
  }
  int GetImageCount() override { return static_cast<int>(images_.size()); }
  IViewImage* GetImage(int index) override { return Pixel(index); }
  // An index outside the series gives null, which GetImage passes on to the view.
  PixelImage* Pixel(int index) {
    return index >= 0 && index < GetImageCount() ? images_[index].get() : nullptr;
  }
  IViewStudy* GetStudy() override { return study_; }
  void SetDocument(CZor2Doc*) override {}
  SViewLayoutData GetLayoutData() override { return layout; }
  void SetLayoutData(const SViewLayoutData& data) override { layout = data; }
  std::wstring GetTitle(int page) override { return L"CT " + std::to_wstring(page); }
  void SetCurrentImage(int index) override { current = index; }
  bool HasCacheEntry() override { return false; }
  int GetCacheState() override { return 0; }
  void SetCacheState(int, bool) override {}
  void ClearCacheState() override {}
  void SetVisibleImages(int, int, int) override {}
  void SetViewSize(int cx, int cy) override { viewSize = {cx, cy}; }

  SViewLayoutData layout;
  // Stays -1 until SetCurrentImage is called, so a test can tell "not set yet" from image 0.
  int current = -1;
  plat::ui::Size viewSize{};

 private:
  IViewStudy* study_;
  std::vector<std::unique_ptr<PixelImage>> images_;
};

// The 8-bit grey DIB header of an image.
struct SGreyInfo {
  // The colour table must follow the header directly: GreyInfo hands this struct out as a
  // BITMAPINFO, whose own declaration has room for one colour only.
  plat::ui::win::BITMAPINFOHEADER header;
  plat::ui::win::RGBQUAD colours[256];
};
// The result points to one buffer per thread. The next call on the same thread overwrites it, so
// use it at once and do not keep it.
inline const plat::ui::win::BITMAPINFO* GreyInfo(int width, int height) {
  thread_local SGreyInfo info{};
  info.header = {};
  info.header.biSize = sizeof(info.header);
  info.header.biWidth = width;
  info.header.biHeight = -height;  // top row first
  info.header.biPlanes = 1;
  info.header.biBitCount = 8;
  info.header.biCompression = plat::ui::win::BI_RGB;
  info.header.biClrUsed = 256;
  // Entry i is grey i, so a pixel byte of 0x40 is shown as 0x404040, the value
  // CountPixelMismatches expects.
  for (int i = 0; i < 256; ++i) {
    const auto g = static_cast<std::uint8_t>(i);
    info.colours[i] = {g, g, g, 0};
  }
  return reinterpret_cast<const plat::ui::win::BITMAPINFO*>(&info);
}

// The image pane's picture: the image's pixels stretched into the pane (nearest pixel in
// draft, smoothed otherwise).
class PixelGraphic final : public CGraphic {
 public:
  // Draws nothing unless the parent is a CImagePane showing a PixelImage, so the graphic has to be
  // a direct child of the pane, as AddPixelGraphic makes it.
  void OnDraw(plat::ui::Dc* dc) override {
    auto* pane = dynamic_cast<CImagePane*>(GetParent());
    auto* image = pane ? dynamic_cast<PixelImage*>(pane->GetImage()) : nullptr;
    if (!image) return;
    auto* view = dynamic_cast<CZor2View*>(GetView());
    const plat::ui::Size s = GetSize();
    const plat::ui::Size is = image->GetImageSize();
    // Outside draft HALFTONE blends neighbouring pixels when the size changes. COLORONCOLOR, also
    // used when there is no CZor2View, keeps the image's own greys, which a comparison of an
    // enlarged picture needs.
    plat::ui::SetStretchBltMode(dc->m_hDC, view && !view->IsDraft() ? plat::ui::win::HALFTONE
                                                                    : plat::ui::win::COLORONCOLOR);
    plat::ui::StretchDIBits(dc->m_hDC, 0, 0, s.cx, s.cy, 0, 0, is.cx, is.cy, image->pixels.data(),
                            GreyInfo(is.cx, is.cy), plat::ui::win::DIB_RGB_COLORS,
                            plat::ui::win::SRCCOPY);
  }
};

// Has the signature SetImagePaneGraphicsHook takes; the fixtures install it before they open a
// view, so that new panes get the picture.
inline void AddPixelGraphic(CImageViewport*, CImagePane* pane) {
  pane->AddChild(new PixelGraphic);
}

// 0x00RRGGBB of a COLORREF.
inline std::uint32_t ColorToPixel(plat::ui::win::COLORREF c) {
  // A COLORREF keeps red in the low byte, so red and blue change places and green stays:
  // 0x00332211 becomes 0x00112233.
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// The pixels of the window's surface at origin + (x, y) that are not the image's grey, the
// image enlarged by a whole factor.
inline int CountPixelMismatches(plat::ui::Hwnd window, plat::ui::Point origin,
                                const PixelImage& image, int factor = 1) {
  int mismatches = 0;
  // GetImageSize is not const in the interface; here it only reads the two sizes, so casting the
  // const away changes nothing.
  const plat::ui::Size s = const_cast<PixelImage&>(image).GetImageSize();
  for (int y = 0; y < s.cy * factor; ++y) {
    for (int x = 0; x < s.cx * factor; ++x) {
      // Integer division maps each factor × factor block to one image pixel: with factor 2, window
      // columns 6 and 7 both compare with image column 3.
      const std::uint32_t g = image.At(x / factor, y / factor);
      const std::uint32_t want = (g << 16) | (g << 8) | g;
      const std::uint32_t got =
          plat::ui::testkit::WindowPixel(window, {origin.x + x, origin.y + y}) & 0xFFFFFF;
      mismatches += got != want;
    }
  }
  return mismatches;
}

// Palettes of one kind with 256 greys; the display counts as a palette display when the
// screen is a palette device of 8 bits or fewer.
class GreyPalette final : public IViewImagePalette {
 public:
  // Kind 0 stands for no palette: the handle stays null and the destructor has nothing to delete.
  explicit GreyPalette(int kind) : kind_(kind) {
    if (kind == 0) return;
    // LOGPALETTE ends in a variable-length entry array, so it is built in a byte buffer with space
    // for the 256 entries behind the header. The buffer goes when the constructor returns; only
    // the handle is kept.
    std::vector<std::uint8_t> storage(sizeof(plat::ui::win::LOGPALETTE) +
                                      256 * sizeof(plat::ui::win::PALETTEENTRY));
    auto* lp = reinterpret_cast<plat::ui::win::LOGPALETTE*>(storage.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 256;
    for (int i = 0; i < 256; ++i) {
      const auto g = static_cast<std::uint8_t>(i);
      lp->palPalEntry[i] = {g, g, g, 0};
    }
    handle_ = plat::ui::CreatePalette(lp);
  }
  ~GreyPalette() override {
    if (handle_) plat::ui::DeleteObject(handle_);
  }
  int GetKind() const override { return kind_; }
  plat::ui::win::HPALETTE GetHandle() const override { return handle_; }

 private:
  int kind_;
  plat::ui::win::HPALETTE handle_ = nullptr;
};

class GreyPaletteServices final : public IViewPaletteServices {
 public:
  explicit GreyPaletteServices(int kind, bool lowColour = false)
      : kind_(kind), lowColour_(lowColour) {}
  bool IsLowColourDisplay() override { return lowColour_; }
  std::unique_ptr<IViewImagePalette> CreateImagePalette(int kind) override {
    // A request for kind 3 is answered with the kind given to the constructor, other kinds as
    // asked. With kind_ 0, asking for 3 yields a palette without a handle, and asking for 1 yields
    // kind 1.
    return std::make_unique<GreyPalette>(kind == 3 ? kind_ : kind);
  }
  bool IsPaletteDisplay() override {
    // The screen's device context is borrowed: both capabilities are read into a bool before it is
    // released, and there is no return in between.
    const plat::ui::win::HDC screen = plat::ui::GetDC(nullptr);
    const bool palette =
        (plat::ui::GetDeviceCaps(screen, plat::ui::win::RASTERCAPS) & plat::ui::win::RC_PALETTE) &&
        plat::ui::GetDeviceCaps(screen, plat::ui::win::BITSPIXEL) <= 8;
    plat::ui::ReleaseDC(nullptr, screen);
    return palette;
  }

 private:
  int kind_;
  bool lowColour_;
};

}  // namespace viewstest
