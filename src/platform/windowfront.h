#ifndef PLATFORM_WINDOWFRONT_H
#define PLATFORM_WINDOWFRONT_H

class QWidget;

namespace WindowFront {

// Brings a top-level window in front of other applications' windows without
// leaving it always on top. Does nothing for a window that has no native
// handle yet.
void bringToFront(QWidget *window);

} // namespace WindowFront

#endif // PLATFORM_WINDOWFRONT_H
