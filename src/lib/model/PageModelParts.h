#pragma once

#include "model/JsonTextPieces.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// The page model object's text in the parts the page is sent changes by:
// its lists ("local", "manual", "projects", "remote", "remote_other") row by
// row, each row with its key, and its small members ("default_updates",
// "old_versions") whole. Parts hold in Qt's writer's order (sorted names),
// so the whole text is the one Qt writes for the object.
struct PageModelParts {
    struct Row {
        QString key;
        JsonTextPieces text;
    };
    struct List {
        QByteArray name;
        QVector<Row> rows;
    };
    struct Member {
        QByteArray name;
        QByteArray text;
    };

    QVector<Member> members;
    QVector<List> lists;

    // The whole object's compact text.
    QByteArray wholeText() const;
};
