#include "windowfront.h"

#include "win32/windowpos.h"

#include <QWidget>

namespace WindowFront {

void bringToFront(QWidget *window)
{
    // Asking for winId() would create a native window for a widget that was
    // never shown; such a window has nothing to bring forward.
    const WId handle = window->internalWinId();
    if (handle)
        WindowPos::bringToFront(reinterpret_cast<void *>(handle));
}

} // namespace WindowFront
