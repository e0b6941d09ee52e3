#ifndef PLATFORM_WIN32_WINDOWPOS_H
#define PLATFORM_WIN32_WINDOWPOS_H

namespace WindowPos {

// Puts the window (an HWND) on top of all windows and at once back among the
// normal ones: it ends up in front of other applications' windows without
// staying always on top. A null handle does nothing.
void bringToFront(void *hwnd);

} // namespace WindowPos

#endif // PLATFORM_WIN32_WINDOWPOS_H
