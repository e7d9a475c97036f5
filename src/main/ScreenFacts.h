#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QSizeF>

class QScreen;

// What the scale rule and the screen report read of one screen, taken once
// so that both work on plain values.
struct ScreenFacts {
    QSizeF physicalSize;
    QSize size;
    QRect availableGeometry;
    QRect geometry;
    QSize availableSize;
    qreal devicePixelRatio = 1.0;
    qreal logicalDotsPerInch = 96.0;
    qreal logicalDotsPerInchX = 96.0;
    qreal logicalDotsPerInchY = 96.0;
    qreal physicalDotsPerInch = 96.0;
    qreal physicalDotsPerInchX = 96.0;
    qreal physicalDotsPerInchY = 96.0;
    int depth = 24;
    Qt::ScreenOrientation primaryOrientation = Qt::LandscapeOrientation;
    Qt::ScreenOrientation orientation = Qt::LandscapeOrientation;
    Qt::ScreenOrientation nativeOrientation = Qt::LandscapeOrientation;

    static ScreenFacts of(const QScreen* screen);
    // Every screen of the application, in the order Qt lists them.
    static QList<ScreenFacts> all();
};
