#pragma once

// The design of the one window, as the layout was drawn: what each platform's window builds.

#include <string_view>

#include "platform/form_view.h"

namespace tarvelin {

// The window's design: sizes in twips, as the layout was drawn; 15 twips to the pixel.
inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kClientWidthTwips = 4560;   // 304 px
inline constexpr int kClientHeightTwips = 2880;  // 192 px

enum class ControlKind { kPushButton, kTextBox, kLabel };

struct ControlDesign {
  ControlId id;
  std::string_view name;  // the designer's name, also the widget's object name
  ControlKind kind;
  int left, top, width, height;  // twips, top left corner within the client area
  int tab_index;                 // labels take no focus; the order among them is the design's
  std::u16string_view text;      // the text when the window first shows, before Form_Load
};

// In tab order.
inline constexpr ControlDesign kForm1Controls[] = {
    {ControlId::kChoseFile, "CHOSEFILE", ControlKind::kPushButton, 120, 240, 1815, 1215, 0,
     u"选择文件"},
    {ControlId::kStatus, "Status", ControlKind::kTextBox, 120, 1800, 4335, 975, 1, u""},
    {ControlId::kLabel1, "Label1", ControlKind::kLabel, 2160, 360, 2295, 615, 2, u""},
    {ControlId::kLabel2, "Label2", ControlKind::kLabel, 2160, 1200, 2295, 375, 3, u""},
};

inline constexpr int Pixels(int twips) { return twips / kTwipsPerPixel; }

}  // namespace tarvelin
