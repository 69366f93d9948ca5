// x_probe: what the end-to-end test and the screenshot need of the X display beyond xdotool.
//   x_probe clipboard          prints the clipboard's text (UTF-8)
//   x_probe clear              empties the clipboard
//   x_probe close WID          asks the window to close, as its close button does
//   x_probe grab WID FILE.png  saves the window's picture

#include <xcb/xcb.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return atom;
}

// The WM_DELETE_WINDOW message of the ICCCM, sent to the window itself as no window manager
// runs to send it.
bool SendDeleteWindow(xcb_window_t window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return false;
  xcb_connection_t* c = x11->connection();
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = Atom(c, "WM_PROTOCOLS");
  event.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  const xcb_void_cookie_t sent = xcb_send_event_checked(
      c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_generic_error_t* error = xcb_request_check(c, sent);
  std::free(error);
  return error == nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  if (args.size() == 2 && args[1] == u"clipboard") {
    std::fputs(QGuiApplication::clipboard()->text().toUtf8().constData(), stdout);
    return 0;
  }
  if (args.size() == 2 && args[1] == u"clear") {
    QGuiApplication::clipboard()->clear();
    return 0;
  }
  bool ok = false;
  const WId window = args.size() >= 3 ? args[2].toULongLong(&ok, 0) : 0;
  if (ok && args.size() == 3 && args[1] == u"close") {
    return SendDeleteWindow(static_cast<xcb_window_t>(window)) ? 0 : 1;
  }
  if (ok && args.size() == 4 && args[1] == u"grab") {
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(window);
    return !shot.isNull() && shot.save(args[3], "PNG") ? 0 : 1;
  }
  std::fprintf(stderr, "usage: x_probe clipboard | clear | close WID | grab WID FILE.png\n");
  return 2;
}
