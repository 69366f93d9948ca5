#pragma once

// The sizes of the icon, rendered from the one scalable artwork (tarvelin.svg) into
// icons/tarvelin-SIZE.png: shared by icon_tool, which makes tarvelin.ico of them, and the icon
// test, which checks the files against each other and against the artwork.

namespace tarvelin {

// Every size rendered and installed into the hicolor theme, so that the desktop never scales
// a picture by pixels.
inline constexpr int kIconSizes[] = {16, 20, 22, 24, 32, 48, 64, 96, 128, 256, 512};
// The sizes that the window itself is given: all but the largest, which no title bar or task
// switcher shows and which would make the window's icon property a megabyte.
inline constexpr int kWindowIconSizes[] = {16, 20, 22, 24, 32, 48, 64, 96, 128, 256};
// The images of the Windows icon: the sizes that Explorer and the title bar ask for at 100 %
// to 200 %, and the large one of the tile views.
inline constexpr int kIcoSizes[] = {16, 20, 24, 32, 48, 256};
// The largest size that the .ico stores as a bitmap; bigger ones are PNG, as Windows expects.
inline constexpr int kIcoLargestBitmap = 255;

}  // namespace tarvelin
