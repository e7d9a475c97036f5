#pragma once

#include "foundation/Option.h"

#include <QString>

// Reads what the program needs from an application bundle's property list.
class PlistHelper {
public:
    PlistHelper() = delete;

    // <bundle>/Contents/MacOS/<CFBundleExecutable> from the bundle's XML
    // "Contents/Info.plist"; no value when the file cannot be read, holds no
    // such string, or names anything but a plain file name.
    static Option<QString> resolveExecutablePath(const QString& bundlePath);
};
