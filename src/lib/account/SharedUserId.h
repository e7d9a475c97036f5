#pragma once

#include <QByteArray>
#include <QString>

class SelfSettings;

// The form in which the signed-in account's user id is shared with the IDEs
// through the Java preferences: the UTF-8 bytes combined with a 21-byte pad
// (exclusive-or, the pad repeated), then standard Base64 with padding. The
// IDEs read it with the same pad, so the form must not change.
class SharedUserId {
public:
    static constexpr int PAD_SIZE = 21;

    SharedUserId() = delete;

    // The pad: "internal"."account"."userid_pad" in the settings (Base64 of
    // 21 bytes) when set and well-formed, otherwise the built-in one.
    static QByteArray pad(const SelfSettings& settings);
    static QByteArray builtInPad();

    static QString encode(const QString& userId, const QByteArray& pad);
};
