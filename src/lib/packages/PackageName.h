#pragma once

#include <QString>

class RemoteFeedItem;

// A package as the user knows it, for sentences: "the package of Demo IDE
// 2026.1 (demo-ide-261.1200.7.tar.gz)", the tool and the package's own file
// name. Never the place it was downloaded to, a temporary folder of the
// program's that is gone when the user reads the sentence.
class PackageName {
public:
    PackageName() = delete;

    static QString of(const RemoteFeedItem& item);
};
