// Form1's window on the Windows API: the layout of kForm1Controls in pixels, the texts after
// Form_Load, the tab order and the focus, and a click reaching CHOSEFILE_Click.

#include "platform/win32/win_form.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win32/win_files.h"
#include "scripted_desktop.h"
#include "window/form1.h"

namespace tarvelin::win32 {
namespace {

std::u16string TextOf(HWND h) {
  wchar_t buf[256];
  const int n = ::GetWindowTextW(h, buf, 256);
  return std::u16string(buf, buf + n);
}

// Where a control stands in its parent's client area, in pixels.
RECT PlaceOf(HWND control) {
  RECT r;
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void Pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

class WinFormTest : public ::testing::Test {
 protected:
  testing::ScriptedDesktop desktop;
  WinFileSystem files;
  Platform platform{desktop, files};
  WinForm form{::GetModuleHandleW(nullptr), nullptr};
  Form1 handlers{form, platform};
  void SetUp() override { form.Attach(handlers); }
};

TEST_F(WinFormTest, LayoutIsInPixelsAt96Dpi) {
  form.Create();
  const HDC screen = ::GetDC(nullptr);
  ASSERT_EQ(::GetDeviceCaps(screen, LOGPIXELSY), 96);  // 15 twips to the pixel
  ::ReleaseDC(nullptr, screen);

  RECT client;
  ::GetClientRect(form.hwnd(), &client);
  EXPECT_EQ(client.right, 304);
  EXPECT_EQ(client.bottom, 192);
  const LONG style = ::GetWindowLongW(form.hwnd(), GWL_STYLE);
  for (const LONG bit : {WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX}) {
    EXPECT_EQ(style & bit, bit);
  }

  // The places in pixels, written out here on their own so that a slip in the twips shows.
  const struct {
    ControlId id;
    RECT place;
  } kPlaces[] = {{ControlId::kChoseFile, {8, 16, 129, 97}},
                 {ControlId::kStatus, {8, 120, 297, 185}},
                 {ControlId::kLabel1, {144, 24, 297, 65}},
                 {ControlId::kLabel2, {144, 80, 297, 105}}};
  for (const auto& p : kPlaces) {
    const RECT r = PlaceOf(form.control(p.id));
    EXPECT_TRUE(r.left == p.place.left && r.top == p.place.top && r.right == p.place.right &&
                r.bottom == p.place.bottom)
        << static_cast<int>(p.id);
  }

  // Resizing moves nothing.
  ::SetWindowPos(form.hwnd(), nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER);
  Pump();
  const RECT status = PlaceOf(form.control(ControlId::kStatus));
  EXPECT_EQ(status.left, 8);
  EXPECT_EQ(status.top, 120);
  EXPECT_EQ(status.right - status.left, 289);
}

TEST_F(WinFormTest, LoadSetsTheTextsAndTheFocusIsOnChoseFile) {
  form.Create();
  handlers.Form_Load();
  form.Show(SW_SHOWNORMAL);
  Pump();
  EXPECT_EQ(TextOf(form.hwnd()), u"TarvelinV1.0.0");
  EXPECT_EQ(TextOf(form.control(ControlId::kChoseFile)), u"选择文件");
  EXPECT_EQ(TextOf(form.control(ControlId::kLabel1)), u"清除每行中以“；”开头的内容！");
  EXPECT_EQ(TextOf(form.control(ControlId::kLabel2)), kCreditText);
  EXPECT_EQ(TextOf(form.control(ControlId::kStatus)), u"");

  const HWND button = form.control(ControlId::kChoseFile);
  const HWND status = form.control(ControlId::kStatus);
  EXPECT_EQ(::GetFocus(), button);
  // Tab moves between the button and the text box alone.
  EXPECT_EQ(::GetNextDlgTabItem(form.hwnd(), button, FALSE), status);
  EXPECT_EQ(::GetNextDlgTabItem(form.hwnd(), status, FALSE), button);
  EXPECT_EQ(::GetNextDlgTabItem(form.hwnd(), button, TRUE), status);
}

TEST_F(WinFormTest, AClickRunsTheConversion) {
  form.Create();
  handlers.Form_Load();
  form.Show(SW_SHOWNORMAL);
  desktop.cdl.picks.push_back(testing::Cancel());
  ::SendMessageW(form.control(ControlId::kChoseFile), BM_CLICK, 0, 0);
  EXPECT_EQ(desktop.cdl.showings.size(), 1u);
  EXPECT_EQ(TextOf(form.control(ControlId::kStatus)), u"文件取消打开!");
  EXPECT_TRUE(desktop.cdl2.showings.empty());
}

}  // namespace
}  // namespace tarvelin::win32
