#pragma once

#include <QList>
#include <QString>

// What a first start writes before the user has answered the agreement, taken
// back when the answer is "Decline and quit": each of the program's paths
// that did not exist when this run began and exists at its end. The
// program's own folders (the browser's data, the statistics) go with all
// they hold; a folder others may write into as well goes only while empty; a
// file goes. What existed before stays as it is, and the log stays.
class DeclinedRunCleanUp {
public:
    enum class Kind { File, OwnFolder, SharedFolder };
    struct Trace {
        QString path;
        Kind kind;
    };

    // Notes which of the traces exist now.
    explicit DeclinedRunCleanUp(const QList<Trace>& traces);
    // The paths a start of the program writes to below HOME, children
    // before their folders.
    static QList<Trace> programTraces();

    // Removes the traces that this run made; the paths removed.
    QStringList removeWhatThisRunMade() const;

private:
    QList<Trace> m_new;
};
