#pragma once
// A BGRA surface's memory as a QImage, for the overlay both renderers paint with QPainter straight
// onto the surface it is keyed or presented from.
#include <QImage>
#include <QPainter>
#include <utility>

#include "platform/video/surface.h"

namespace media {

// The whole surface, sharing its memory; valid while the surface lives.
inline QImage SurfaceImage(platform::video::Surface& surface) {
    return QImage(surface.Data(), surface.Width(), surface.Height(), surface.Pitch(),
                  QImage::Format_RGB32);
}
inline QImage SurfaceImage(const platform::video::Surface& surface) {
    return QImage(surface.Data(), surface.Width(), surface.Height(), surface.Pitch(),
                  QImage::Format_RGB32);
}

// Runs paint(QPainter&) on the locked surface; false, painting nothing, when it is lost.
template <class Paint>
bool PaintOnSurface(platform::video::Surface& surface, Paint&& paint) {
    if (!surface.Lock()) {
        return false;
    }
    QImage image = SurfaceImage(surface);
    {
        QPainter painter(&image);
        std::forward<Paint>(paint)(painter);
    }
    surface.Unlock();
    return true;
}

}  // namespace media
