/*
 * Keeps a list of what each variable held before every change and plays it back on destruction,
 * last change first.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Sets environment variables for the life of the object and restores their
// previous values (or their absence) afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ~ScopedEnvironment()
    {
        // Backwards, because a name may be saved twice: absent, set to 1, set to 2 saves "absent"
        // and "1", and undoing "1" first ends at absent.
        for (int i = m_saved.size() - 1; i >= 0; --i) {
            const Saved& saved = m_saved.at(i);
            if (saved.wasSet)
                qputenv(saved.name.constData(), saved.value);
            else
                qunsetenv(saved.name.constData());
        }
    }

    void set(const char* name, const QByteArray& value)
    {
        // Must come before the change, or the new value would be saved as the old one.
        remember(name);
        qputenv(name, value);
    }

    void unset(const char* name)
    {
        remember(name);
        qunsetenv(name);
    }

private:
    struct Saved {
        QByteArray name;
        // Needed because qgetenv gives an empty array both for an unset variable and for an empty
        // one.
        bool wasSet;
        QByteArray value;
    };

    void remember(const char* name) { m_saved.append({ QByteArray(name), qEnvironmentVariableIsSet(name), qgetenv(name) }); }

    QList<Saved> m_saved;
};
