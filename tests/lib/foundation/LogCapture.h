#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Records every log message (of any thread) while it exists.
class LogCapture {
public:
    LogCapture()
    {
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }

    QStringList messages() const
    {
        QMutexLocker locker(&m_mutex);
        return m_recorded;
    }

    int countStartingWith(const QString& start) const
    {
        QMutexLocker locker(&m_mutex);
        int count = 0;
        for (const QString& message : m_recorded)
            count += message.startsWith(start) ? 1 : 0;
        return count;
    }

    QStringList messagesOf(QtMsgType type) const
    {
        QMutexLocker locker(&m_mutex);
        QStringList matching;
        for (int i = 0; i < m_recorded.size(); ++i) {
            if (m_types.at(i) == type)
                matching << m_recorded.at(i);
        }
        return matching;
    }

private:
    static LogCapture*& instance()
    {
        static LogCapture* current = nullptr;
        return current;
    }

    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (LogCapture* capture = instance()) {
            QMutexLocker locker(&capture->m_mutex);
            capture->m_recorded << message;
            capture->m_types << type;
        }
    }

    mutable QMutex m_mutex;
    QStringList m_recorded;
    QList<QtMsgType> m_types;
    QtMessageHandler m_previous = nullptr;
};
