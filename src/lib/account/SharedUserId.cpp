/*
 * Encodes a user id for sharing by combining its bytes with a repeating pad and writing the result
 * as Base64. The pad comes from the settings or, failing that, from the built-in bytes, and the
 * caller hands it to encode.
 */
#include "account/SharedUserId.h"

#include "foundation/SelfSettings.h"

#include <QDebug>
#include <QJsonObject>

namespace {

// The pad must not be empty, as its size is the divisor. With 21 bytes, byte 21 uses pad byte 0
// again. Combining twice with the same pad restores the input.
QByteArray combine(const QByteArray& bytes, const QByteArray& pad)
{
    QByteArray combined = bytes;
    for (int i = 0; i < combined.size(); ++i)
        combined[i] = static_cast<char>(combined.at(i) ^ pad.at(i % pad.size()));
    return combined;
}

} // namespace

QByteArray SharedUserId::builtInPad() { return QByteArray::fromHex("4a7f19c2e05b3d8866f1a0297cd4e3b5120f9a6e44"); }

QByteArray SharedUserId::pad(const SelfSettings& settings)
{
    const QJsonValue configured = settings.toJson()
                                      .value(QStringLiteral("internal"))
                                      .toObject()
                                      .value(QStringLiteral("account"))
                                      .toObject()
                                      .value(QStringLiteral("userid_pad"));
    if (!configured.isString())
        return builtInPad();
    const auto decoded = QByteArray::fromBase64Encoding(configured.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Malformed Base64 and a wrong length are treated alike.
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || decoded.decoded.size() != PAD_SIZE) {
        qWarning() << "Ignoring the configured user id pad: it is not the Base64 form of" << PAD_SIZE << "bytes";
        return builtInPad();
    }
    return decoded.decoded;
}

QString SharedUserId::encode(const QString& userId, const QByteArray& pad)
{
    return QString::fromLatin1(combine(userId.toUtf8(), pad).toBase64());
}
