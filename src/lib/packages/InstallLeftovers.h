#pragma once

#include <QString>
#include <QStringList>

// What interrupted operations leave inside the install tree: a folder
// without its marker is never a build. A killed install or patch leaves an
// unmarked build folder (with the staging folder of its extraction, or as
// the patcher's copy of its base); a killed removal leaves a build or a
// whole channel whose markers went first. None of it is listed or used again.
class InstallLeftovers {
public:
    struct Outcome {
        int removed = 0;
        // Why something could not be removed, one line each.
        QStringList failures;
    };

    // Removes, in every channel under the applications folder, every build
    // folder without a marker (with the files beside it that are that
    // build's alone), the staging folders inside marked builds and the
    // patcher's copies; then every channel left without a marked build, and
    // every application type's folder left without a channel. Links are
    // never followed nor removed in a build's place: a build reached
    // through one counts as marked when its marker is there.
    static Outcome removeUnder(const QString& applicationsDirectory);
    // The same within one channel, which stays; true when a marked build is
    // left in it.
    static bool removeFromChannel(const QString& channelDirectory, Outcome& outcome);
};
