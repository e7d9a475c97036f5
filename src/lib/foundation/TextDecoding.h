#pragma once

#include <QByteArray>
#include <QString>

// Bytes from a child or a file as text: UTF-8 up to the first NUL byte, the
// way C programs end their strings; whatever follows a NUL is dropped.
QString fromUtf8UpToNul(const QByteArray& bytes);
