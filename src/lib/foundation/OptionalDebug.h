#pragma once

#include <QDebug>

#include <optional>

// Logs the value, or "(none)" when there is none.
template <typename T> QDebug operator<<(QDebug debug, const std::optional<T>& value)
{
    if (value.has_value())
        return debug << *value;
    QDebugStateSaver saver(debug);
    debug.noquote() << "(none)";
    return debug;
}
