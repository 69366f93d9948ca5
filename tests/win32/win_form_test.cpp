// Form1's window on the Windows API: the layout of kForm1Controls in pixels, at the screen's
// resolution and at another monitor's, the texts after Form_Load, the tab order and the focus,
// a click reaching CHOSEFILE_Click, a file handed in on the command line or dropped on the
// window, the wait cursor, and the program's icon. The suite carries the program's resources.

#include "win32/win_form.h"

#include <gtest/gtest.h>
#include <windows.h>
// clang-format off
#include <commctrl.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "scripted_desktop.h"
#include "test_support.h"
#include "win32/win_files.h"
#include "window/english.h"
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

// The places of the controls in pixels, written out on their own so that a slip in the twips
// shows.
struct Place {
  ControlId id;
  RECT rect;
};

void ExpectPlaces(const WinForm& form, std::initializer_list<Place> places) {
  for (const Place& p : places) {
    const RECT r = PlaceOf(form.control(p.id));
    EXPECT_TRUE(r.left == p.rect.left && r.top == p.rect.top && r.right == p.rect.right &&
                r.bottom == p.rect.bottom)
        << static_cast<int>(p.id) << ": " << r.left << "," << r.top << "," << r.right << ","
        << r.bottom;
  }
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

  ExpectPlaces(form, {{ControlId::kChoseFile, {8, 16, 129, 97}},
                      {ControlId::kStatus, {8, 120, 297, 185}},
                      {ControlId::kLabel1, {144, 24, 297, 65}},
                      {ControlId::kLabel2, {144, 80, 297, 105}}});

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

TEST_F(WinFormTest, ADifferentMonitorResolutionPlacesTheSameTwipsInItsPixels) {
  form.Create();
  const auto font_height = [&] {
    LOGFONTW f{};
    const auto font = reinterpret_cast<HFONT>(
        ::SendMessageW(form.control(ControlId::kChoseFile), WM_GETFONT, 0, 0));
    ::GetObjectW(font, sizeof f, &f);
    return f.lfHeight < 0 ? -f.lfHeight : f.lfHeight;
  };
  const LONG height_at_96 = font_height();
  RECT suggested{10, 20, 10 + 640, 20 + 420};
  ::SendMessageW(form.hwnd(), WM_DPICHANGED, MAKEWPARAM(192, 192),
                 reinterpret_cast<LPARAM>(&suggested));
  // 7.5 twips to the pixel.
  ExpectPlaces(form, {{ControlId::kChoseFile, {16, 32, 258, 194}},
                      {ControlId::kStatus, {16, 240, 594, 370}},
                      {ControlId::kLabel1, {288, 48, 594, 130}},
                      {ControlId::kLabel2, {288, 160, 594, 210}}});
  EXPECT_EQ(font_height(), 2 * height_at_96);
  RECT frame;
  ::GetWindowRect(form.hwnd(), &frame);
  EXPECT_TRUE(::EqualRect(&frame, &suggested));
}

// The system's font for messages at `points`, for as long as this lives: as a larger text
// size in the settings sets it.
class MessageFont {
 public:
  explicit MessageFont(int points) {
    old_.cbSize = sizeof old_;
    ok_ = ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof old_, &old_, 0) != 0;
    NONCLIENTMETRICSW bigger = old_;
    bigger.lfMessageFont.lfHeight = -::MulDiv(points, 96, 72);
    ok_ = ok_ && ::SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof bigger, &bigger, 0) != 0;
  }
  ~MessageFont() { ::SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof old_, &old_, 0); }
  MessageFont(const MessageFont&) = delete;
  MessageFont& operator=(const MessageFont&) = delete;
  bool ok() const { return ok_; }

 private:
  NONCLIENTMETRICSW old_{};
  bool ok_ = false;
};

// Whether the control's whole text shows within it, measured in its own font.
bool ShowsWhole(HWND control, bool wraps) {
  const std::u16string text = TextOf(control);
  const std::wstring wide(text.begin(), text.end());
  RECT box;
  ::GetClientRect(control, &box);
  const HDC dc = ::GetDC(control);
  const HGDIOBJ old =
      ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT need{0, 0, box.right, 0};
  ::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &need,
              DT_CALCRECT | DT_NOPREFIX | (wraps ? DT_WORDBREAK : DT_SINGLELINE));
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return need.right <= box.right && need.bottom <= box.bottom;
}

struct TextSizeCase {
  int points;
  bool english;
};

class WinFormTextSizeTest : public WinFormTest,
                            public ::testing::WithParamInterface<TextSizeCase> {};

TEST_P(WinFormTextSizeTest, TheWindowGrowsWithTheTextSizeAndCutsNoText) {
  const MessageFont font(GetParam().points);
  ASSERT_TRUE(font.ok()) << "cannot set the message font";
  if (GetParam().english) form.ShowTextsAs(InEnglish);
  form.Create();
  handlers.Form_Load();
  RECT client;
  ::GetClientRect(form.hwnd(), &client);
  // The design grows with the font's height in whole pixels, 12 at 9 points.
  const double grown = std::max(1.0, ::MulDiv(GetParam().points, 96, 72) / 12.0);
  EXPECT_GE(client.right, 304 * grown - 1);
  EXPECT_GE(client.bottom, 192 * grown - 1);
  EXPECT_TRUE(ShowsWhole(form.control(ControlId::kChoseFile), false));
  EXPECT_TRUE(ShowsWhole(form.control(ControlId::kLabel1), true));
  EXPECT_TRUE(ShowsWhole(form.control(ControlId::kLabel2), true));
  for (const std::u16string_view text :
       {u"文件没有数据!", u"文件取消打开!", u"文件错误!", u"文件转换成功", u"文件保存成功!"}) {
    form.SetControlText(ControlId::kStatus, text);
    EXPECT_TRUE(ShowsWhole(form.control(ControlId::kStatus), false)) << testing::Utf8(text);
  }
  if (GetParam().english) {
    EXPECT_EQ(TextOf(form.control(ControlId::kChoseFile)), u"Choose File");
    EXPECT_EQ(TextOf(form.control(ControlId::kStatus)), u"File saved!");
    EXPECT_EQ(TextOf(form.hwnd()), u"TarvelinV1.0.0");
  }
}

INSTANTIATE_TEST_SUITE_P(NineToSixteenPoints, WinFormTextSizeTest,
                         ::testing::Values(TextSizeCase{9, false}, TextSizeCase{12, false},
                                           TextSizeCase{16, false}, TextSizeCase{9, true},
                                           TextSizeCase{16, true}),
                         [](const auto& param_info) {
                           return std::to_string(param_info.param.points) + "pt" +
                                  (param_info.param.english ? "English" : "AsWritten");
                         });

TEST(WinFormLanguageTest, ChineseAndTheNeutralLanguagesShowTheTextsAsWritten) {
  const std::pair<LANGID, bool> cases[] = {
      {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), true},
      {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL), true},
      {MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), true},
      {MAKELANGID(LANG_INVARIANT, SUBLANG_NEUTRAL), true},
      {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), false},
      {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), false},
      {MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN), false},
  };
  for (const auto& [language, written] : cases) {
    SCOPED_TRACE(language);
    EXPECT_EQ(ShowsWrittenTexts(language), written);
  }
}

struct CommandLineCase {
  const wchar_t* line;
  std::optional<std::u16string> file;
};

TEST(CommandLineTest, OneArgumentIsTheFile) {
  const CommandLineCase cases[] = {
      {L"tarvelin.exe", std::nullopt},
      {L"tarvelin.exe C:\\src\\a.asm", u"C:\\src\\a.asm"},
      // As Explorer passes it: quoted, with spaces and Chinese in it.
      {L"\"C:\\Program Files\\Tarvelin\\tarvelin.exe\" \"D:\\汇编 文件\\中文.asm\"",
       u"D:\\汇编 文件\\中文.asm"},
      {L"tarvelin.exe a.asm b.asm", std::nullopt},
      {L"tarvelin.exe \"\"", std::nullopt},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(testing::Utf8(std::u16string(c.line, c.line + wcslen(c.line))));
    EXPECT_EQ(FileOnCommandLine(c.line), c.file);
  }
}

// A drop of these paths, as the shell hands it to the window.
HGLOBAL Drop(const std::vector<std::u16string>& paths) {
  std::size_t units = 1;
  for (const std::u16string& p : paths) units += p.size() + 1;
  const HGLOBAL g = ::GlobalAlloc(GHND, sizeof(DROPFILES) + units * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(g));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  auto* at = reinterpret_cast<char16_t*>(drop + 1);
  for (const std::u16string& p : paths) {
    std::memcpy(at, p.data(), p.size() * sizeof(char16_t));
    at += p.size() + 1;  // GHND zeroed the terminators
  }
  ::GlobalUnlock(g);
  return g;
}

// Lines with a comment, a comment line, and GBK in front of a semicolon.
constexpr std::string_view kSource = "mov ax, 1 ;x\r\n;y\n\xD6\xD0\xCE\xC4 db 2;\xCB\xB5\r";

TEST_F(WinFormTest, ADroppedFileIsConvertedAsIfPickedInTheOpenDialog) {
  testing::TempDir dir;
  testing::WriteBytes(dir / "in.asm", kSource);
  form.Create();
  handlers.Form_Load();
  form.Show(SW_SHOWNORMAL);
  desktop.cdl2.picks.push_back(testing::Choose(dir.U("out.asm")));
  ::SendMessageW(form.hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(Drop({dir.U("in.asm")})), 0);
  EXPECT_TRUE(desktop.cdl.showings.empty());
  EXPECT_EQ(desktop.cdl2.showings.size(), 1u);
  EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), testing::ExpectedBytes(kSource));
  EXPECT_EQ(TextOf(form.control(ControlId::kStatus)), u"文件保存成功!");

  // Two files at once, or a folder: no conversion.
  const std::u16string folder = dir.U("folder");
  ASSERT_TRUE(::CreateDirectoryW(std::wstring(folder.begin(), folder.end()).c_str(), nullptr));
  ::SendMessageW(form.hwnd(), WM_DROPFILES,
                 reinterpret_cast<WPARAM>(Drop({dir.U("in.asm"), dir.U("out.asm")})), 0);
  ::SendMessageW(form.hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(Drop({dir.U("folder")})), 0);
  EXPECT_TRUE(desktop.cdl.showings.empty());
  EXPECT_EQ(desktop.cdl2.showings.size(), 1u);
  EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(WinFormTest, AFileOnTheCommandLineIsConvertedOnceTheWindowShows) {
  testing::TempDir dir;
  testing::WriteBytes(dir / "in.asm", kSource);
  testing::Pick save = testing::Choose(dir.U("out.asm"));
  save.during = [&] {
    EXPECT_TRUE(::IsWindowVisible(form.hwnd()));
    ::PostMessageW(form.hwnd(), WM_CLOSE, 0, 0);  // ends the loop once the save is done
  };
  desktop.cdl2.picks.push_back(std::move(save));
  EXPECT_EQ(form.Run(SW_SHOWNORMAL, dir.U("in.asm")), 0);
  EXPECT_TRUE(desktop.cdl.showings.empty());
  EXPECT_EQ(desktop.cdl2.showings.size(), 1u);
  EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), testing::ExpectedBytes(kSource));
}

TEST(WinFormBusyTest, TheWaitCursorStandsOverTheWindowWhileBusy) {
  WinDesktop desktop;
  WinFileSystem files;
  Platform platform{desktop, files};
  WinForm form{::GetModuleHandleW(nullptr), &desktop};
  Form1 handlers{form, platform};
  form.Attach(handlers);
  form.Create();
  form.Show(SW_SHOWNORMAL);
  const HCURSOR wait = ::LoadCursorW(nullptr, IDC_WAIT);
  const HCURSOR arrow = ::LoadCursorW(nullptr, IDC_ARROW);
  // What the window and its controls choose when the pointer moves over them.
  const auto cursor_over = [&](HWND h, HCURSOR before) {
    ::SetCursor(before);
    ::SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h),
                   MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return ::GetCursor();
  };
  const HWND places[] = {form.hwnd(), form.control(ControlId::kChoseFile),
                         form.control(ControlId::kStatus)};
  desktop.SetBusy(true);
  desktop.SetBusy(true);  // the calls nest
  for (const HWND h : places) EXPECT_EQ(cursor_over(h, arrow), wait);
  desktop.SetBusy(false);
  EXPECT_EQ(cursor_over(form.hwnd(), arrow), wait);
  desktop.SetBusy(false);
  for (const HWND h : places) EXPECT_NE(cursor_over(h, wait), wait);
  EXPECT_EQ(cursor_over(form.hwnd(), wait), arrow);
}

// The image of an icon at this size, drawn on black and on white: its colours and its mask.
std::vector<std::uint32_t> ImageOf(HICON icon, int size) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC dc = ::CreateCompatibleDC(nullptr);
  const HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = ::SelectObject(dc, bitmap);
  std::vector<std::uint32_t> image;
  for (const int ground : {BLACK_BRUSH, WHITE_BRUSH}) {
    const RECT all{0, 0, size, size};
    ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(ground)));
    ::DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    ::GdiFlush();
    const auto* px = static_cast<const std::uint32_t*>(bits);
    image.insert(image.end(), px, px + size * size);
  }
  ::SelectObject(dc, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  return image;
}

BOOL CALLBACK FirstGroupIcon(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  // The name lives only as long as the enumeration: keep a number, or a copy of the string.
  auto& kept = *reinterpret_cast<std::wstring*>(out);
  kept = IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<std::uintptr_t>(name))
                              : std::wstring(name);
  return FALSE;
}

// The 32 x 32 image of the program's first icon, made from the resource's own bytes.
HICON IconFromResources(HMODULE module) {
  std::wstring group;
  ::EnumResourceNamesW(module, RT_GROUP_ICON, FirstGroupIcon, reinterpret_cast<LONG_PTR>(&group));
  if (group.empty()) return nullptr;
  const HRSRC dir = ::FindResourceW(module, group.c_str(), RT_GROUP_ICON);
  if (dir == nullptr) return nullptr;
  const int id =
      ::LookupIconIdFromDirectoryEx(static_cast<PBYTE>(::LockResource(::LoadResource(module, dir))),
                                    TRUE, 32, 32, LR_DEFAULTCOLOR);
  const HRSRC image = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_ICON);
  if (image == nullptr) return nullptr;
  return ::CreateIconFromResourceEx(
      static_cast<PBYTE>(::LockResource(::LoadResource(module, image))),
      ::SizeofResource(module, image), TRUE, 0x00030000, 32, 32, LR_DEFAULTCOLOR);
}

TEST_F(WinFormTest, TheWindowCarriesTheProgramsOwnIcon) {
  form.Create();
  const HICON own = IconFromResources(::GetModuleHandleW(nullptr));
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(::GetSystemMetrics(SM_CXICON), 32);
  const auto shown = reinterpret_cast<HICON>(::GetClassLongPtrW(form.hwnd(), GCLP_HICON));
  ASSERT_NE(shown, nullptr);
  const std::vector<std::uint32_t> expected = ImageOf(own, 32);
  EXPECT_NE(ImageOf(::LoadIconW(nullptr, IDI_APPLICATION), 32), expected);
  EXPECT_TRUE(ImageOf(shown, 32) == expected);  // pixel for pixel
  ::DestroyIcon(own);
}

using GetDpiContextFn = HANDLE(WINAPI*)();
using AwarenessFn = int(WINAPI*)(HANDLE);

// A function of a DLL by its name, as its own type (through void (*)(), which casts to any).
template <typename F>
F Proc(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

TEST_F(WinFormTest, TheManifestGivesThemedControlsAndPerMonitorAwareness) {
  // Through the manifest that this suite carries, as the program does. Only the buttons of
  // Common Controls 6 know their ideal size.
  form.Create();
  SIZE ideal{};
  EXPECT_TRUE(::SendMessageW(form.control(ControlId::kChoseFile), BCM_GETIDEALSIZE, 0,
                             reinterpret_cast<LPARAM>(&ideal)));
  EXPECT_GT(ideal.cx, 0);

  // Per monitor: version 2 where the system has it (Windows 10 1703 on), the first otherwise.
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  const auto context = Proc<GetDpiContextFn>(user32, "GetThreadDpiAwarenessContext");
  const auto awareness = Proc<AwarenessFn>(user32, "GetAwarenessFromDpiAwarenessContext");
  ASSERT_TRUE(context != nullptr && awareness != nullptr);
  EXPECT_EQ(awareness(context()), 2);  // DPI_AWARENESS_PER_MONITOR_AWARE
  EXPECT_EQ(::GetACP(), 936u);         // the manifest leaves the ANSI code page alone
}

}  // namespace
}  // namespace tarvelin::win32
