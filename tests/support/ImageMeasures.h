#pragma once

#include <QImage>

// Share of pixels whose colour differs by more than a small step in any
// channel: text hinting moves a few edge pixels, a changed screen many.
// Images of different sizes differ wholly.
double differingShare(const QImage& a, const QImage& b);
// The colours of every other pixel of every other row: a screen still
// blank or half painted has few.
int distinctColours(const QImage& image);
