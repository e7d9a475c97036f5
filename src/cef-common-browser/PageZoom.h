#pragma once

#include <QString>

#include <array>

// The user's zoom of the page (Ctrl+Plus, Ctrl+Minus, Ctrl+0), applied on
// top of the screen's scale: the steps a browser offers, from 50 % to
// 300 %. It is kept as its percentage in a file of the browser's data
// folder, so that the page keeps its size for that user at the next start.
class PageZoom {
public:
    static constexpr std::array<int, 12> PERCENTS { 50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 300 };

    // Reads the kept zoom from the file; 100 % when there is none or it
    // holds no zoom.
    explicit PageZoom(const QString& filePath);
    // The file in the browser's data folder of this user.
    static QString defaultFilePath();

    double factor() const;
    int percent() const;
    // One step larger (direction > 0), smaller (< 0), or back to 100 % (0);
    // keeps the new zoom. Whether the zoom changed.
    bool step(int direction);

private:
    void keep() const;

    QString m_filePath;
    int m_index;
};
