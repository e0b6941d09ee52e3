#include "windowfront.h"

#include <QWidget>

namespace WindowFront {

void bringToFront(QWidget *window)
{
    // X11 and Wayland have no "top-most then not" trick; raising is what the
    // window manager lets an application do.
    if (window->internalWinId())
        window->raise();
}

} // namespace WindowFront
