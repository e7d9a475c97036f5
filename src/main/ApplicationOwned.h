#pragma once

#include <QObject>

#include <memory>

// The owner of an object that the program keeps for its whole life and that
// is no QObject of its own: a child of the application object, as the
// program's QObjects are, so that every such object has an owner.
template <typename T> class ApplicationOwned : public QObject {
public:
    ApplicationOwned(T* object, QObject* application)
        : QObject(application)
        , m_object(object)
    {
    }

private:
    std::unique_ptr<T> m_object;
};

// Hands object to a new owner below application and returns it.
template <typename T> T* ownedBy(QObject* application, T* object)
{
    new ApplicationOwned<T>(object, application);
    return object;
}
