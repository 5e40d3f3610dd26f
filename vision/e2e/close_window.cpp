// SPDX-License-Identifier: Apache-2.0
// close_window WINDOW_ID: asks an X client to close one of its windows as a window manager does when the
// user clicks the close button (a WM_DELETE_WINDOW client message). Xvfb runs no window manager, and
// xdotool can only destroy a window or kill its client.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
  xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t value = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);  // NOLINT(cppcoreguidelines-no-malloc): xcb's replies are the caller's to free()
  return value;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: close_window WINDOW_ID\n");
    return 2;
  }
  const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
  xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    std::fprintf(stderr, "close_window: cannot connect to the X server\n");
    xcb_disconnect(connection);
    return 1;
  }
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom(connection, "WM_PROTOCOLS");
  message.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_void_cookie_t sent =
      xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
  xcb_generic_error_t *error = xcb_request_check(connection, sent);
  const int status = error == nullptr ? 0 : 1;
  if (error != nullptr) std::fprintf(stderr, "close_window: no such window: %s\n", argv[1]);
  std::free(error);  // NOLINT(cppcoreguidelines-no-malloc): xcb's errors are the caller's to free()
  xcb_disconnect(connection);
  return status;
}
