// The clipboard: formats as given (UTF-16 in CF_TEXT), registered formats, one opener at a
// time, Unicode text mirrored to the desktop's clipboard.
#include "platform/ui/clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <cstring>
#include <thread>

#include "platform/ui/presenter.h"
#include "platform/ui/tests/helpers.h"

using namespace plat::ui;
using namespace plat::ui::win;

namespace {
HANDLE Bytes(const void* data, std::size_t n) {
  HANDLE h = GlobalAlloc(GMEM_MOVEABLE, n);
  std::memcpy(GlobalLock(h), data, n);
  GlobalUnlock(h);
  return h;
}
}  // namespace

TEST(UiClipboard, FormatsOpenersAndTheDesktopMirror) {
  uitest::Headless();
  const UINT info = RegisterClipboardFormat(L"Qem/ZOR Clipboard Format: lexicon source info");
  ASSERT_GE(info, 0xC000u);
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  const char16_t phrase[] = u"Phrase";  // UTF-16 in CF_TEXT, as the phrase library puts it
  ASSERT_TRUE(SetClipboardData(CF_TEXT, Bytes(phrase, sizeof(phrase))));
  const std::uint8_t four[16] = {1, 0, 0, 0, 2, 0, 0, 0, 30, 0, 0, 0, 12, 0, 0, 0};
  ASSERT_TRUE(SetClipboardData(info, Bytes(four, sizeof(four))));
  const char16_t uni[] = u"Grüße";
  ASSERT_TRUE(SetClipboardData(CF_UNICODETEXT, Bytes(uni, sizeof(uni))));
  // Another thread cannot open it meanwhile.
  BOOL other = TRUE;
  std::thread([&] { other = OpenClipboard(nullptr); }).join();
  EXPECT_FALSE(other);
  ASSERT_TRUE(CloseClipboard());

  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(EnumClipboardFormats(0), static_cast<UINT>(CF_TEXT));
  EXPECT_EQ(EnumClipboardFormats(CF_TEXT), info);
  EXPECT_EQ(CountClipboardFormats(), 3);
  HANDLE t = GetClipboardData(CF_TEXT);
  ASSERT_EQ(GlobalSize(t), sizeof(phrase));
  EXPECT_EQ(std::memcmp(GlobalLock(t), phrase, sizeof(phrase)), 0);
  GlobalUnlock(t);
  HANDLE f = GetClipboardData(info);
  EXPECT_EQ(std::memcmp(GlobalLock(f), four, sizeof(four)), 0);
  GlobalUnlock(f);
  wchar_t name[80];
  EXPECT_GT(GetClipboardFormatName(info, name, 80), 0);
  EXPECT_EQ(std::wstring(name), L"Qem/ZOR Clipboard Format: lexicon source info");
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);  // not open
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_CLIPBOARD_NOT_OPEN);

  QString desktop;
  RunOnPresenter([&] { desktop = QGuiApplication::clipboard()->text(); }, 5000);
  EXPECT_EQ(desktop, QString::fromUtf16(uni));
  // Text another program put there is read when the clipboard holds nothing of ours.
  RunOnPresenter([] { QGuiApplication::clipboard()->setText("from outside"); }, 5000);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HANDLE got = GetClipboardData(CF_UNICODETEXT);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(got))), u"from outside");
  GlobalUnlock(got);
  EmptyClipboard();
  CloseClipboard();
}
