/*
 * Compares or samples screenshots pixel by pixel, so that tests can judge them without an exact
 * match.
 */
#include "ImageMeasures.h"

#include <QtGlobal>

#include <set>

double differingShare(const QImage& a, const QImage& b)
{
    constexpr int step = 24;
    if (a.size() != b.size())
        return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // One channel is enough, and the step itself still counts as equal: 100 against 124
            // does not differ, 100 against 125 does.
            if (qAbs(qRed(p) - qRed(q)) > step || qAbs(qGreen(p) - qGreen(q)) > step || qAbs(qBlue(p) - qBlue(q)) > step)
                ++differing;
        }
    return double(differing) / (double(a.width()) * a.height());
}

int distinctColours(const QImage& image)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}
