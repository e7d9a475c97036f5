#pragma once

#include <QDebug>

// The empty marker: converts to the empty Option of any type.
struct OptionNoValue {
};

inline OptionNoValue optionNoValue()
{
    return {};
}

// An optional value. When empty, `value` holds a default-constructed T.
template <typename T>
struct [[nodiscard]] Option {
    T value {};
    bool present = false;

    Option() = default;
    Option(OptionNoValue) { }
    Option(const T& v)
        : value(v)
        , present(true)
    {
    }

    const T& get() const { return value; }
    T valueOr(const T& fallback) const { return present ? value : fallback; }

    bool operator==(const Option& other) const
    {
        return present == other.present && (!present || value == other.value);
    }
    bool operator!=(const Option& other) const { return !(*this == other); }
};

inline QDebug operator<<(QDebug debug, const OptionNoValue&)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << "option-no-value";
    return debug;
}

template <typename T>
QDebug operator<<(QDebug debug, const Option<T>& option)
{
    if (option.present)
        return debug << option.value;
    return debug << OptionNoValue {};
}
