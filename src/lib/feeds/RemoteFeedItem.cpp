#include "feeds/RemoteFeedItem.h"

#include "feeds/FeedJson.h"
#include "foundation/Version.h"
#include "install/NetworkLogRedaction.h"
#include "model/ApplicationIconHolder.h"

#include <QHash>
#include <QJsonDocument>

namespace {

const QString ICON_URL_KEY = QStringLiteral("icon_url");

} // namespace

RemoteFeedItem::RemoteFeedItem(const QJsonObject& object)
    : m_object(object)
{
}

QString RemoteFeedItem::getApplicationType() const
{
    return FeedJson::readString(m_object, QStringLiteral("id"));
}

QString RemoteFeedItem::getPresentableVersion() const
{
    return FeedJson::readString(m_object, QStringLiteral("version"));
}

QString RemoteFeedItem::getBuild() const
{
    const QString build = FeedJson::readString(m_object, QStringLiteral("build"));
    return build.isEmpty() ? getPresentableVersion() : build;
}

QString RemoteFeedItem::stringOrApplicationType(const QString& key) const
{
    const QJsonValue value = m_object.value(key);
    return value.isString() ? value.toString() : getApplicationType();
}

QString RemoteFeedItem::getPresentableFullName() const
{
    return stringOrApplicationType(QStringLiteral("name"));
}

QString RemoteFeedItem::getPresentableDescription() const
{
    return stringOrApplicationType(QStringLiteral("description"));
}

QString RemoteFeedItem::getIconUrl() const
{
    return FeedJson::readString(m_object, ICON_URL_KEY);
}

int RemoteFeedItem::orderValue() const
{
    return FeedJson::readInt(m_object, QStringLiteral("order_value"));
}

ApplicationPackageType RemoteFeedItem::getPackageType() const
{
    return ApplicationPackageType(FeedJson::readObject(m_object, QStringLiteral("package")));
}

QString RemoteFeedItem::getDownloadUrl() const
{
    return FeedJson::readString(getPackageType().toJson(), QStringLiteral("url"));
}

qint64 RemoteFeedItem::getDownloadSize() const
{
    return FeedJson::readInt64(getPackageType().toJson(), QStringLiteral("size"));
}

int RemoteFeedItem::getStripDirectories() const
{
    return FeedJson::readInt(getPackageType().toJson(), QStringLiteral("strip_directories"));
}

QJsonObject RemoteFeedItem::getRequirementsNode() const
{
    return FeedJson::readObject(getPackageType().toJson(), QStringLiteral("requirements"));
}

QJsonObject RemoteFeedItem::qualityNode() const
{
    return FeedJson::readObject(m_object, QStringLiteral("quality"));
}

ApplicationQuality RemoteFeedItem::quality() const
{
    return ApplicationQuality(qualityNode());
}

int RemoteFeedItem::qualityOrder() const
{
    return quality().getQualityOrder();
}

QJsonObject RemoteFeedItem::majorVersionNode() const
{
    return FeedJson::readObject(m_object, QStringLiteral("major_version"));
}

ApplicationMajorVersion RemoteFeedItem::majorVersion() const
{
    return ApplicationMajorVersion(majorVersionNode());
}

int RemoteFeedItem::versionOrder() const
{
    return majorVersion().getVersionOrder();
}

Option<QString> RemoteFeedItem::branch() const
{
    const QJsonValue name = FeedJson::readObject(m_object, QStringLiteral("branch")).value(QStringLiteral("name"));
    if (!name.isString())
        return optionNoValue();
    return name.toString();
}

Option<QDateTime> RemoteFeedItem::getExpirationDate() const
{
    const QJsonValue value = m_object.value(QStringLiteral("expires"));
    if (!value.isString())
        return optionNoValue();
    const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!date.isValid())
        return optionNoValue();
    return date;
}

QJsonObject RemoteFeedItem::getWhatsNewNode() const
{
    return FeedJson::readObject(m_object, QStringLiteral("whats_new"));
}

QJsonArray RemoteFeedItem::getActivationHosts() const
{
    return FeedJson::readArray(FeedJson::readObject(m_object, QStringLiteral("activation")), QStringLiteral("hosts"));
}

QJsonArray RemoteFeedItem::getDominates() const
{
    return FeedJson::readArray(FeedJson::readObject(m_object, QStringLiteral("activation")), QStringLiteral("dominates"));
}

QJsonObject RemoteFeedItem::getLicenseAgreementNode() const
{
    return FeedJson::readObject(m_object, QStringLiteral("license_agreement"));
}

QStringList RemoteFeedItem::getSupersededTypes() const
{
    QStringList types;
    for (const QJsonValue& element : FeedJson::readArray(m_object, QStringLiteral("supersedes"))) {
        const QString type = FeedJson::readString(FeedJson::toObject(element), QStringLiteral("id"));
        if (!type.isEmpty())
            types.append(type);
    }
    return types;
}

QJsonObject RemoteFeedItem::getUninstallFeedback() const
{
    return FeedJson::readObject(FeedJson::readObject(m_object, QStringLiteral("uninstall")), QStringLiteral("feedback"));
}

QList<PostInstallStep> RemoteFeedItem::getPostInstallSteps() const
{
    QList<PostInstallStep> steps;
    const QJsonObject postInstall = FeedJson::readObject(m_object, QStringLiteral("post_install"));
    for (const QJsonValue& element : FeedJson::readArray(postInstall, QStringLiteral("steps")))
        steps.append(PostInstallStep(FeedJson::toObject(element)));
    return steps;
}

Option<OstrandPlatformData> RemoteFeedItem::getOstrandPlatformData() const
{
    const QJsonValue value = m_object.value(QStringLiteral("ostrand_platform"));
    if (!value.isObject())
        return optionNoValue();
    return OstrandPlatformData(value.toObject());
}

Option<VelmarkData> RemoteFeedItem::getVelmarkData() const
{
    const QJsonValue value = m_object.value(QStringLiteral("velmark"));
    if (!value.isObject())
        return optionNoValue();
    return VelmarkData(value.toObject());
}

QString RemoteFeedItem::getPresentableFullNameAndVersion() const
{
    return getPresentableFullName() + QLatin1Char(' ') + getPresentableVersion();
}

QString RemoteFeedItem::getPresentableFullNameAndVersionAndBuild() const
{
    return getPresentableFullNameAndVersion() + QStringLiteral(" build ") + getBuild();
}

bool RemoteFeedItem::isValid() const
{
    return !getApplicationType().isEmpty() && !getPresentableVersion().isEmpty() && getPackageType().isValid();
}

QJsonObject RemoteFeedItem::toJson(bool forPage) const
{
    if (!forPage)
        return m_object;
    QJsonObject copy = m_object;
    copy.insert(ICON_URL_KEY, ApplicationIconHolder::getInstance().storeIcon(getIconUrl()));
    return copy;
}

QString RemoteFeedItem::toDebugString() const
{
    // Package addresses may be signed links that carry a token.
    QJsonObject copy = NetworkLogRedaction::redactUrlsIn(m_object);
    copy.insert(ICON_URL_KEY, QStringLiteral("...removed..."));
    return QString::fromUtf8(QJsonDocument(copy).toJson(QJsonDocument::Indented));
}

bool RemoteFeedItem::operator==(const RemoteFeedItem& other) const
{
    return m_object == other.m_object;
}

bool RemoteFeedItem::isEqualByID(const RemoteFeedItem& other) const
{
    return getApplicationType() == other.getApplicationType() && getBuild() == other.getBuild();
}

bool RemoteFeedItem::isEqualByID(const QJsonObject& other) const
{
    return isEqualByID(RemoteFeedItem(other));
}

bool RemoteFeedItem::compareByVersion(const RemoteFeedItem& a, const RemoteFeedItem& b)
{
    const int aOrder = a.versionOrder();
    const int bOrder = b.versionOrder();
    if (aOrder != bOrder)
        return aOrder > bOrder;
    return Version(b.getBuild()) < Version(a.getBuild());
}

bool RemoteFeedItem::compareByQualityAndVersion(const RemoteFeedItem& a, const RemoteFeedItem& b)
{
    const int aOrder = a.qualityOrder();
    const int bOrder = b.qualityOrder();
    if (aOrder != bOrder)
        return aOrder < bOrder;
    return compareByVersion(a, b);
}

bool RemoteFeedItem::compareByNameAndVersion(const RemoteFeedItem& a, const RemoteFeedItem& b)
{
    const QString aName = a.getPresentableFullName().toLower();
    const QString bName = b.getPresentableFullName().toLower();
    if (aName != bName)
        return aName < bName;
    return compareByVersion(a, b);
}

bool RemoteFeedItem::compareByNameAndVersionLexical(const RemoteFeedItem& a, const RemoteFeedItem& b)
{
    return a.getPresentableFullNameAndVersion().toLower() < b.getPresentableFullNameAndVersion().toLower();
}

uint qHash(const RemoteFeedItem& item)
{
    // Unsigned arithmetic wraps, which is what a hash wants.
    return qHash(item.getApplicationType(), 0) + qHash(item.getBuild(), 0) + static_cast<uint>(item.versionOrder());
}

QDebug operator<<(QDebug debug, const RemoteFeedItem& item)
{
    debug.nospace() << "app " << item.getApplicationType() << " version " << item.getPresentableVersion() << " build "
                    << item.getBuild();
    return debug;
}
