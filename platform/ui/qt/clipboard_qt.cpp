// The desktop clipboard's text, through the presenter.
#include <QClipboard>
#include <QGuiApplication>
#include <QString>
#include <string>

#include "platform/ui/presenter.h"

namespace plat::ui::detail {

// Passes UTF-16 text to and from the Qt clipboard inside RunOnPresenter, the outgoing string being
// captured by value.
void MirrorText(const std::u16string& text) {
  const QString s = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  RunOnPresenter([s] { QGuiApplication::clipboard()->setText(s); }, 5000);
}

bool DesktopText(std::u16string* text) {
  bool ok = false;
  RunOnPresenter(
      [&] {
        const QString s = QGuiApplication::clipboard()->text();
        // Empty clipboard text counts as failure, and *text then keeps its former contents.
        if (s.isEmpty()) return;
        text->assign(reinterpret_cast<const char16_t*>(s.utf16()),
                     static_cast<std::size_t>(s.size()));
        ok = true;
      },
      5000);
  return ok;
}

}  // namespace plat::ui::detail
