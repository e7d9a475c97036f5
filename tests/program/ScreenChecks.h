#pragma once

#include "support/ImageMeasures.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

struct ScreenSession;

// The page's colours the screen tests look for.
extern const QColor DANGER;
extern const QColor ACCENT;

// Saves the image beside the test, for a look after a failure; its path.
QString saveScreen(const QImage& image, const QString& name);
// Saves the image beside the test and compares it with its reference
// (AMBREL_UPDATE_REFERENCES=1 rewrites the reference).
void compareWithReference(const QImage& image, const QString& name);
// The window's size, some colour, the demo tools that show, then the reference.
void checkScreen(const QImage& image, const QString& name, const QStringList& tools);
// Build folders of the tool's channels in the session's home, finished or not.
QStringList buildFolders(const ScreenSession& session, const char* toolId);
// Pixels of the colour in the band of rows around y, left of the buttons:
// text in that colour, such as an error.
int textPixelsOf(const QImage& image, int y, QColor colour);
