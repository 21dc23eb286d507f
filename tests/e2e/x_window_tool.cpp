// A stand-in for the user's hand in the end-to-end runs: finds the top-level window of the given title on the
// X display and moves and resizes it, prints where it is, closes it as a user would, or drops files on it the
// way a file manager does (the XDND protocol, offering text/uri-list).
//   x_window_tool <title> place <x> <y> <width> <height>   returns once the window is there
//   x_window_tool <title> where [<x> <y> <width> <height>] prints "x y width height"; given a place, first
//                                                         waits until the window is there
//   x_window_tool <title> close                           asks the window to close (WM_DELETE_WINDOW)
//   x_window_tool <title> drop <x> <y> <path>...          x, y inside the window
//   x_window_tool <title> answer <text>                   waits for a dialog of the program (a shown top-level
//                                                         window of type dialog), gives it the keyboard, selects
//                                                         its text field's content (Ctrl+A), types <text> and
//                                                         presses Return, as a user answers a save dialog; it
//                                                         types again while the dialog stays open
//   x_window_tool <title> click <x> <y>                   gives the window the keyboard and presses and releases
//                                                         the left mouse button at x, y inside the window
//   x_window_tool <title> key <keysym name>               gives the window the keyboard and taps the key (End,
//                                                         Home, Page_Down...)
// Every wait is a bounded poll of the condition itself (the display answering, the window shown, the window at
// its place), so a busy machine makes a run slower, not a failure; the status is 1 when a wait runs out.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool has_title(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    const bool match = title == name;
    XFree(name);
    return match;
  }
  return false;
}

Window find_viewable(Display* display, Window parent, const std::string& title) {
  Window root_return, parent_return, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (has_title(display, children[i], title) && XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable)
      found = children[i];
    else
      found = find_viewable(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

void send_client_message(Display* display, Window target, Atom type, const long (&data)[5]) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// Waits for one event that `accept` takes, up to `ms`; answers requests for the dragged data meanwhile.
template <typename Accept>
bool wait_for(Display* display, const std::string& uri_list, int ms, Accept accept) {
  for (int waited = 0; waited < ms; waited += 10) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) {
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.target == atom(display, "text/uri-list")) {
          XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(uri_list.data()), static_cast<int>(uri_list.size()));
          reply.xselection.property = request.property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
      } else if (accept(event)) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Drags `paths` from a window of our own onto `target` at (x, y) of the target and drops them.
int drop(Display* display, Window target, int x, int y, char** paths, int count) {
  std::string uri_list;
  for (int i = 0; i < count; ++i) {
    char* absolute = realpath(paths[i], nullptr);
    if (absolute == nullptr) {
      std::fprintf(stderr, "no file %s\n", paths[i]);
      return 1;
    }
    uri_list += std::string("file://") + absolute + "\r\n";
    std::free(absolute);
  }
  const Window root = DefaultRootWindow(display);
  const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, atom(display, "XdndSelection"), source, CurrentTime);
  int root_x = 0, root_y = 0;
  Window child;
  XTranslateCoordinates(display, target, root, x, y, &root_x, &root_y, &child);
  const long uri_type = static_cast<long>(atom(display, "text/uri-list"));
  const long copy = static_cast<long>(atom(display, "XdndActionCopy"));
  const auto from = static_cast<long>(source);
  const auto is = [&](const XEvent& event, const char* name) {
    return event.type == ClientMessage && event.xclient.message_type == atom(display, name);
  };

  send_client_message(display, target, atom(display, "XdndEnter"), {from, 5L << 24, uri_type, 0, 0});
  bool accepted = false;
  for (int tries = 0; tries < 20 && !accepted; ++tries) {
    send_client_message(display, target, atom(display, "XdndPosition"),
                        {from, 0, (static_cast<long>(root_x) << 16) | root_y, CurrentTime, copy});
    XEvent status{};
    if (wait_for(display, uri_list, 1000, [&](const XEvent& e) { return is(e, "XdndStatus") && (status = e, true); }))
      accepted = (status.xclient.data.l[1] & 1) != 0;
  }
  if (!accepted) {
    send_client_message(display, target, atom(display, "XdndLeave"), {from, 0, 0, 0, 0});
    std::fprintf(stderr, "the window does not accept the drop\n");
    return 1;
  }
  send_client_message(display, target, atom(display, "XdndDrop"), {from, 0, CurrentTime, 0, 0});
  if (!wait_for(display, uri_list, 10000, [&](const XEvent& e) { return is(e, "XdndFinished"); })) {
    std::fprintf(stderr, "the drop did not finish\n");
    return 1;
  }
  return 0;
}

// Polls `done` every 50 ms for up to `seconds`; answers whether it held.
template <typename Done>
bool poll(double seconds, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A shown top-level window of type dialog other than `main`, or 0.
Window shown_dialog(Display* display, Window main) {
  Window root_return, parent_return, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count)) return 0;
  const Atom type = atom(display, "_NET_WM_WINDOW_TYPE");
  const Atom dialog = atom(display, "_NET_WM_WINDOW_TYPE_DIALOG");
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (children[i] == main || !XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable || attributes.override_redirect)
      continue;
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], type, 0, 8, False, XA_ATOM, &actual, &format, &items, &after, &data) ==
            Success && data != nullptr) {
      const auto* types = reinterpret_cast<const Atom*>(data);
      for (unsigned long k = 0; k < items; ++k) found = types[k] == dialog ? children[i] : found;
      XFree(data);
    }
  }
  if (children) XFree(children);
  return found;
}

// Presses and releases the key of `keysym`, with Shift or Control held when asked or when the keysym needs Shift.
void tap(Display* display, KeySym keysym, bool control = false) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  const bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != keysym;
  const KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L), control_code = XKeysymToKeycode(display, XK_Control_L);
  if (control) XTestFakeKeyEvent(display, control_code, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(display, control_code, False, CurrentTime);
  XSync(display, False);
}

struct Place {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Place&) const = default;
};

bool place_of(Display* display, Window window, Place& place) {
  XWindowAttributes attributes;
  Window child;
  if (!XGetWindowAttributes(display, window, &attributes) ||
      !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &place.x, &place.y, &child))
    return false;
  place.width = attributes.width;
  place.height = attributes.height;
  return true;
}

bool read_place(char** argv, Place& place) {
  char* end = nullptr;
  int* fields[] = {&place.x, &place.y, &place.width, &place.height};
  for (int i = 0; i < 4; ++i) {
    *fields[i] = static_cast<int>(std::strtol(argv[i], &end, 10));
    if (end == argv[i] || *end != '\0') return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  // A window that goes away while it is looked at gives an X error; the polls look again instead of exiting.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // A loaded machine may be slow to let a new client in: retry the connection for up to a minute.
  Display* display = nullptr;
  if (!poll(60, [&] { return (display = XOpenDisplay(nullptr)) != nullptr; })) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const std::string title = argv[1];
  Window window = 0;
  if (!poll(60, [&] { return (window = find_viewable(display, DefaultRootWindow(display), title)) != 0; })) {
    std::fprintf(stderr, "no shown window titled %s\n", title.c_str());
    XCloseDisplay(display);
    return 1;
  }
  int status = 0;
  Place want, now;
  if (std::strcmp(argv[2], "place") == 0 && argc == 7 && read_place(argv + 3, want)) {
    // Ask again each second until the window is there: a request that the window's own start-up handling
    // overrides is simply repeated.
    auto asked = std::chrono::steady_clock::time_point{};
    const bool there = poll(60, [&] {
      if (place_of(display, window, now) && now == want) return true;
      if (std::chrono::steady_clock::now() - asked >= std::chrono::seconds(1)) {
        XMoveResizeWindow(display, window, want.x, want.y, static_cast<unsigned>(want.width), static_cast<unsigned>(want.height));
        XSync(display, False);
        asked = std::chrono::steady_clock::now();
      }
      return false;
    });
    if (!there) {
      std::fprintf(stderr, "the window did not come to %d %d %d %d (it is at %d %d %d %d)\n", want.x, want.y, want.width,
                   want.height, now.x, now.y, now.width, now.height);
      status = 1;
    }
  } else if (std::strcmp(argv[2], "where") == 0 && (argc == 3 || (argc == 7 && read_place(argv + 3, want)))) {
    // Given the expected place, wait for it (the window may still be on its way); print where it is either way.
    bool known = false;
    if (argc == 7)
      (void)poll(30, [&] { return (known = place_of(display, window, now)) && now == want; });
    else
      known = place_of(display, window, now);
    if (!known) status = 1;
    std::printf("%d %d %d %d\n", now.x, now.y, now.width, now.height);
  } else if (std::strcmp(argv[2], "close") == 0 && argc == 3) {
    const long data[5] = {static_cast<long>(atom(display, "WM_DELETE_WINDOW")), CurrentTime, 0, 0, 0};
    send_client_message(display, window, atom(display, "WM_PROTOCOLS"), data);
  } else if (std::strcmp(argv[2], "drop") == 0 && argc >= 6) {
    status = drop(display, window, std::atoi(argv[3]), std::atoi(argv[4]), argv + 5, argc - 5);
  } else if (std::strcmp(argv[2], "answer") == 0 && argc == 4) {
    // The dialog may take the keyboard only once it is ready: type again until it closes.
    Window dialog = 0;
    const bool answered = poll(120, [&] {
      const Window now = shown_dialog(display, window);
      if (now == 0) return dialog != 0;  // it was there and has gone
      dialog = now;
      XSetInputFocus(display, dialog, RevertToParent, CurrentTime);
      tap(display, XK_a, true);
      for (const char* c = argv[3]; *c != '\0'; ++c) tap(display, static_cast<KeySym>(static_cast<unsigned char>(*c)));
      tap(display, XK_Return);
      return poll(5, [&] { return shown_dialog(display, window) == 0; });
    });
    if (!answered) {
      std::fprintf(stderr, dialog == 0 ? "no dialog showed\n" : "the dialog did not close\n");
      status = 1;
    }
  } else if (std::strcmp(argv[2], "click") == 0 && argc == 5) {
    int root_x = 0, root_y = 0;
    Window child;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XTranslateCoordinates(display, window, DefaultRootWindow(display), std::atoi(argv[3]), std::atoi(argv[4]), &root_x,
                          &root_y, &child);
    XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
  } else if (std::strcmp(argv[2], "key") == 0 && argc == 4 && XStringToKeysym(argv[3]) != NoSymbol) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    tap(display, XStringToKeysym(argv[3]));
  } else {
    status = 2;
  }
  XCloseDisplay(display);
  return status;
}
