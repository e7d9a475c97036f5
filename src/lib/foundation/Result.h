/*
 * Lets a function return either a value or an error, with ok telling which one counts. errorResult
 * makes a small carrier that converts to the failed Result a function returns, while valueResult
 * makes the successful one.
 */
#pragma once

#include <QDebug>
#include <QString>

#include <utility>

// Carries one error; converts to a failed Result of any value type.
template <typename E> struct [[nodiscard]] ErrorResultClass {
    E error;
};

template <typename T, typename E = QString> struct [[nodiscard]] Result {
    bool ok = false;
    E error {};
    T value {};

    Result(const ErrorResultClass<E>& failure)
        : ok(false)
        , error(failure.error)
    {
    }

    static Result success(T v)
    {
        Result r;
        r.ok = true;
        r.value = std::move(v);
        return r;
    }

private:
    // Private, so that outside code must choose success() or a failure. T needs a default
    // constructor, since a failed Result still holds a value.
    Result() = default;
};

// With no value to supply, default construction is the success here, unlike in the general
// template.
template <typename E> struct [[nodiscard]] Result<void, E> {
    bool ok = true;
    E error {};

    Result() = default;
    Result(const ErrorResultClass<E>& failure)
        : ok(false)
        , error(failure.error)
    {
    }
};

// The decay keeps an lvalue argument from making a Result of a reference type.
template <typename T> Result<std::decay_t<T>> valueResult(T&& value) { return Result<std::decay_t<T>>::success(std::forward<T>(value)); }

// The successful Result<void>.
inline Result<void> valueResult() { return Result<void>(); }

inline ErrorResultClass<QString> errorResult(const QString& message) { return { message }; }

inline ErrorResultClass<QString> errorResult(const char* message) { return { QString::fromUtf8(message) }; }

template <typename T, typename E> QDebug operator<<(QDebug debug, const Result<T, E>& result)
{
    if (result.ok)
        return debug << "ok" << result.value;
    return debug << "error" << result.error;
}

template <typename E> QDebug operator<<(QDebug debug, const Result<void, E>& result)
{
    if (result.ok)
        return debug << "ok";
    return debug << "error" << result.error;
}
