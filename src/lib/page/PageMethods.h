#pragma once

#include "foundation/Result.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVector>

class OSIntegrationManager;
class PageRequest;
struct PageContext;

// The page's methods: one handler for each, found by the method's name, the
// page's wire protocol (case-sensitive). The handlers of each topic live in
// a file of their own (PageMethods_tools.cpp and the like).
class PageMethods {
public:
    // Reads the request's members, asks the part of the program that does
    // the work, and answers: at once, or from a worker for the methods that
    // open something on the desktop.
    using Handler = Result<QString> (*)(const PageContext& page, const PageRequest& request);

    // Every method's handler by its name.
    static const QHash<QString, Handler>& table();
    // Whether the method hands something to the desktop to open, and waits
    // a moment to learn whether the desktop had a program for it.
    static bool opensOnDesktop(const QString& method);
    // Whether the page may call the method before the user has accepted the
    // agreement: what the page reads to draw itself, the consent sheet's own
    // requests, what stops or hides something, and what the page says to
    // assistive technology.
    static bool allowedBeforeConsent(const QString& method);
    // The page configuration.
    static QJsonObject config(OSIntegrationManager* osIntegration);

private:
    struct Entry {
        const char* name;
        Handler handler;
    };
    // The topics' handlers.
    static QVector<Entry> desktopMethods();
    static QVector<Entry> programMethods();
    static QVector<Entry> accountMethods();
    static QVector<Entry> projectMethods();
    static QVector<Entry> toolMethods();
};
