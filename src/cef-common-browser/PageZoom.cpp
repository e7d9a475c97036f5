/*
 * Holds the zoom as an index into the fixed steps; the percentage and the factor are both worked
 * out from it. The constructor turns the kept percentage into an index, step moves it, and keep
 * writes the percentage back after a change. The file holds the percentage and not the index, so
 * the kept value keeps its meaning if the list of steps changes.
 */
#include "PageZoom.h"

#include "foundation/AtomicFile.h"
#include "foundation/OwnModes.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int DEFAULT_INDEX = 5;
static_assert(PageZoom::PERCENTS[DEFAULT_INDEX] == 100, "the default zoom is 100 %");

// The step nearest to a percentage.
int nearestIndex(int percent)
{
    // On equal distances min_element gives the first, so a tie goes to the smaller step: 95 lies 5
    // from both 90 and 100 and gives 90.
    const auto nearest = std::min_element(PageZoom::PERCENTS.begin(), PageZoom::PERCENTS.end(),
        [percent](int a, int b) { return std::abs(a - percent) < std::abs(b - percent); });
    return int(nearest - PageZoom::PERCENTS.begin());
}

} // namespace

PageZoom::PageZoom(const QString& filePath)
    : m_filePath(filePath)
    , m_index(DEFAULT_INDEX)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    bool number = false;
    const int kept = QString::fromUtf8(file.read(16)).trimmed().toInt(&number);
    if (number && kept >= PERCENTS.front() && kept <= PERCENTS.back())
        m_index = nearestIndex(kept);
}

QString PageZoom::defaultFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("cef-data/page-zoom"));
}

double PageZoom::factor() const { return percent() / 100.0; }

int PageZoom::percent() const { return PERCENTS.at(size_t(m_index)); }

bool PageZoom::step(int direction)
{
    const int last = int(PERCENTS.size()) - 1;
    // Clamping stops at the ends: at 300 % index 11 + 1 comes back as 11, so nothing is written.
    const int next = direction == 0 ? DEFAULT_INDEX : std::clamp(m_index + (direction > 0 ? 1 : -1), 0, last);
    if (next == m_index)
        return false;
    m_index = next;
    keep();
    return true;
}

void PageZoom::keep() const
{
    if (!OwnModes::makeFolders(QFileInfo(m_filePath).path())) {
        qWarning().noquote() << "Cannot keep the page zoom: cannot make the folder of" << m_filePath;
        return;
    }
    // A failed write is only logged; the new zoom still holds for this run.
    const auto written = writeFileAtomically(m_filePath, QByteArray::number(percent()) + '\n');
    if (!written.ok)
        qWarning().noquote() << "Cannot keep the page zoom in" << m_filePath << ":" << written.error.reason;
}
