// The PDF back end of printing: QPdfWriter with the printer's paper, resolution and explicit
// margins, so that the painter's area is the printable area the printer DC reports. Pages come
// as pixels of that area and are drawn one to one.
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "platform/ui/framework/print.h"

namespace plat::ui::detail {

namespace {

class QtPdfDocument final : public PdfDocument {
 public:
  QtPdfDocument(const std::wstring& path, const PrinterInfo& printer, short orientation,
                const std::wstring& title)
      : writer_(QString::fromStdWString(path)), yScale_(double(printer.DpiX()) / printer.DpiY()) {
    // One resolution for the writer: the horizontal one; rows of another vertical resolution
    // are stretched to their height.
    writer_.setResolution(printer.DpiX());
    writer_.setCreator(QStringLiteral("Zor"));
    writer_.setTitle(QString::fromStdWString(title));
    const QPageSize size(QSizeF(printer.paperWidth / 10.0, printer.paperHeight / 10.0),
                         QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    // No margins of the writer's own: the page is placed at the printer's offset in whole dots,
    // so that a rendering at the printer's resolution puts each dot on one pixel.
    const bool landscape = orientation == win::DMORIENT_LANDSCAPE;
    const QPageLayout layout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                             QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    offsetX_ = static_cast<int>(static_cast<long long>(printer.marginLeft) * printer.DpiX() / 254);
    offsetY_ = static_cast<int>(static_cast<long long>(printer.marginTop) * printer.DpiY() / 254 * yScale_);
    ok_ = writer_.setPageLayout(layout);
  }

  bool AddPage(const std::uint32_t* pixels, int width, int height) override {
    if (!ok_ || !pixels || width <= 0 || height <= 0) return false;
    if (!started_) {
      if (!painter_.begin(&writer_)) return ok_ = false;
      started_ = true;
    } else if (!writer_.newPage()) {
      return ok_ = false;
    }
    const QImage image(reinterpret_cast<const uchar*>(pixels), width, height, width * 4,
                       QImage::Format_RGB32);
    if (yScale_ == 1.0)
      painter_.drawImage(QRect(offsetX_, offsetY_, width, height), image);
    else
      painter_.drawImage(QRectF(offsetX_, offsetY_, width, height * yScale_), image);
    return true;
  }

  bool Finish() override {
    if (!ok_) return false;
    if (!started_) {
      // A document without pages is one blank page.
      if (!painter_.begin(&writer_)) return false;
      started_ = true;
    }
    return painter_.end();
  }

 private:
  QPdfWriter writer_;
  QPainter painter_;
  double yScale_ = 1.0;
  int offsetX_ = 0, offsetY_ = 0;
  bool ok_ = false;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<PdfDocument> OpenPdfDocument(const std::wstring& path, const PrinterInfo& printer,
                                             short orientation, const std::wstring& title) {
  auto doc = std::make_unique<QtPdfDocument>(path, printer, orientation, title);
  return doc;
}

}  // namespace plat::ui::detail
