#pragma once

#include <QObject>
#include <QStringList>

class SecondStartMessages;

// The URLs the program was started with while no instance ran (a browser
// opens a link of the program's scheme when the program is closed). They are
// handled as a second start's are, once the program is ready: the user has
// accepted the agreement and the first model is built, so that a tool the
// URL names is known.
class FirstStartUrls : public QObject {
    Q_OBJECT
public:
    FirstStartUrls(const QStringList& urls, const SecondStartMessages* messages, QObject* parent);

    void consentGiven();
    void modelReady();

private:
    void handleWhenReady();

    QStringList m_urls;
    const SecondStartMessages* const m_messages;
    bool m_consentGiven = false;
    bool m_modelReady = false;
};
