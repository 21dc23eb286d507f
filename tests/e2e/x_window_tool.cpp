// A stand-in for the user's hand in the geometry end-to-end run: finds the top-level window of the given
// title on the X display and either moves and resizes it, or prints where it is once it is shown.
//   x_window_tool <title> place <x> <y> <width> <height>
//   x_window_tool <title> where          prints "x y width height"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  const std::string title = argv[1];
  Window window = 0;
  for (int tries = 0; tries < 600 && window == 0; ++tries) {
    window = find_viewable(display, DefaultRootWindow(display), title);
    if (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (window == 0) {
    std::fprintf(stderr, "no shown window titled %s\n", title.c_str());
    return 1;
  }
  if (std::strcmp(argv[2], "place") == 0 && argc == 7) {
    // Settle first: the window's own start-up requests must not undo ours.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    XMoveResizeWindow(display, window, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    XSync(display, False);
  } else if (std::strcmp(argv[2], "where") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    XWindowAttributes attributes;
    Window child;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
      return 1;
    std::printf("%d %d %d %d\n", x, y, attributes.width, attributes.height);
  } else {
    return 2;
  }
  XCloseDisplay(display);
  return 0;
}
