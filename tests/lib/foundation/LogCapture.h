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
        previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        instance() = nullptr;
    }

    QStringList messages() const
    {
        QMutexLocker locker(&mutex);
        return recorded;
    }

    int countStartingWith(const QString& start) const
    {
        QMutexLocker locker(&mutex);
        int count = 0;
        for (const QString& message : recorded)
            count += message.startsWith(start) ? 1 : 0;
        return count;
    }

    QStringList messagesOf(QtMsgType type) const
    {
        QMutexLocker locker(&mutex);
        QStringList matching;
        for (int i = 0; i < recorded.size(); ++i) {
            if (types.at(i) == type)
                matching << recorded.at(i);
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
            QMutexLocker locker(&capture->mutex);
            capture->recorded << message;
            capture->types << type;
        }
    }

    mutable QMutex mutex;
    QStringList recorded;
    QList<QtMsgType> types;
    QtMessageHandler previous = nullptr;
};
