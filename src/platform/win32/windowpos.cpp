/*
 * Brings a window forward by making it topmost and then not topmost, keeping its position and size
 * and showing it.
 */
#include "windowpos.h"

#include <windows.h>

namespace WindowPos {

void bringToFront(void *hwnd)
{
    if (!hwnd)
        return;
    const HWND window = static_cast<HWND>(hwnd);
    const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW; // 0x43
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, flags);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
}

} // namespace WindowPos
