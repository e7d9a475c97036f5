#pragma once

#include <QObject>
#include <QString>

class SettingsManager;

// The user's consent to the agreement built into the program, and the two
// ids that the program shares with the installed IDEs on this machine. Both
// live in the Java user preferences, which the IDEs read as well; the
// consent is mirrored into the program's settings.
//
// accept is virtual so that its callers can be tested against a recording
// double.
class HVPrivacyPolicy : public QObject {
    Q_OBJECT
public:
    // The built-in agreement, whose first line is a comment with its version.
    static const QString BUNDLED_AGREEMENT;
    // Its text, for the consent sheet to show; empty when it cannot be read.
    static QString bundledAgreementText();

    // settingsKey names the consent in the Java preferences. The settings
    // mirror follows the stored consent from the start.
    HVPrivacyPolicy(SettingsManager* settingsManager, QObject* parent, const QString& settingsKey);

    // Whether a consent is stored whose major version is not below the
    // built-in agreement's.
    bool isAccepted() const;
    // The same for the consent stored under settingsKey, before any policy
    // object exists.
    static bool isAcceptedUnder(const QString& settingsKey);
    // true stores the consent and a copy of the agreement and emits
    // accepted(); false removes the consent from the settings and ends the
    // application's event loop.
    virtual void accept(bool accepted);
    // Whether the user declined the agreement in this process: the program
    // then takes back what it wrote before the answer.
    static bool wasDeclined();
    // Made once and kept in the Java preferences.
    QString userIdOnMachine() const;
    QString deviceId() const;

    // Where the accepted agreement is copied, readable by its owner only.
    static QString cachedFilePath();

    // Whether a consent given to acceptedVersion holds for the agreement of
    // currentVersion: only a lower major version asks again, compared as numbers.
    static bool consentHolds(const QString& acceptedVersion, const QString& currentVersion);

signals:
    void accepted();

private:
    void updateSettings(bool accepted, const QString& version) const;

    SettingsManager* const m_settingsManager;
    const QString m_settingsKey;
};
