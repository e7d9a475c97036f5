#pragma once

#include "feeds/ApplicationMajorVersion.h"
#include "feeds/ApplicationPackageType.h"
#include "feeds/ApplicationQuality.h"
#include "feeds/OstrandPlatformData.h"
#include "feeds/PostInstallStep.h"
#include "feeds/VelmarkData.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QSharedData>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One build of one tool as a feed delivers it, and as the ".feed" marker of
// an installed build stores it. The object is kept exactly as delivered:
// keys that no accessor reads travel on to the page and the marker file.
// Every accessor reads leniently. An item never changes, and copies share
// one object, as does an item made from an object equal to that of one
// alive: the values the model sorts and matches by (type, build, names,
// orders) and the page form are derived once, on first use, because a model
// rebuild asks for them many times per build.
class RemoteFeedItem {
public:
    RemoteFeedItem();
    explicit RemoteFeedItem(const QJsonObject& object);
    RemoteFeedItem(const RemoteFeedItem& other);
    RemoteFeedItem& operator=(const RemoteFeedItem& other);
    ~RemoteFeedItem();

    QString getApplicationType() const;
    QString getPresentableVersion() const;
    // "build" when it is a non-empty string, otherwise "version".
    QString getBuild() const;
    // "name" when it is a string (an empty one included), else the type.
    QString getPresentableFullName() const;
    QString getPresentableDescription() const;
    QString getIconUrl() const;
    int orderValue() const;

    ApplicationPackageType getPackageType() const;
    QString getDownloadUrl() const;
    // Bytes; 64-bit, since tool packages of 2 GiB and more exist.
    qint64 getDownloadSize() const;
    int getStripDirectories() const;
    QJsonObject getRequirementsNode() const;

    QJsonObject qualityNode() const;
    ApplicationQuality quality() const;
    int qualityOrder() const;
    QJsonObject majorVersionNode() const;
    ApplicationMajorVersion majorVersion() const;
    int versionOrder() const;
    // Present when "branch"."name" is a string, an empty one included.
    std::optional<QString> branch() const;
    std::optional<QDateTime> getExpirationDate() const;

    QJsonObject getWhatsNewNode() const;
    // "activation"."hosts": the URL hosts that address this tool.
    QJsonArray getActivationHosts() const;
    QJsonArray getDominates() const;
    QJsonObject getLicenseAgreementNode() const;
    QStringList getSupersededTypes() const;
    QJsonObject getUninstallFeedback() const;
    QList<PostInstallStep> getPostInstallSteps() const;
    std::optional<OstrandPlatformData> getOstrandPlatformData() const;
    // "ostrand_platform"."product_code" when a string, else empty: what the
    // search for installs made without the program asks of every build.
    QString productCode() const;
    std::optional<VelmarkData> getVelmarkData() const;

    QString getPresentableFullNameAndVersion() const;
    QString getPresentableFullNameAndVersionAndBuild() const;
    bool isValid() const;

    // The value under the key of the object as delivered, without making
    // the whole object (as toJson(false) does).
    QJsonValue value(const QString& key) const;
    // forPage false: the object as delivered (the marker file's content).
    // forPage true: a copy whose "icon_url" is the icon registry's id.
    QJsonObject toJson(bool forPage) const;
    // The page form as compact JSON text, made once: the page's model text
    // is put together from these instead of writing every build again.
    QByteArray pageJsonText() const;
    // The page form under "feed_item", as the page's rows carry a build;
    // made once, so that a rebuild shares it instead of making it again.
    QJsonObject pageItemJson() const;
    // The fresh items with each one that equals an item of `known` replaced
    // by that item, so that what was made from it (the values sorting
    // reads, page forms and texts, the icon's id) is kept rather than made
    // again. A changed item keeps the icon id of the known item of its type
    // and build when its icon is the same. Items are looked for at the same
    // position first: a refreshed feed mostly keeps its order.
    static QList<RemoteFeedItem> reuseKnown(const QList<RemoteFeedItem>& fresh, const QList<RemoteFeedItem>& known);
    // Indented JSON without the (long) icon data.
    QString toDebugString() const;

    bool operator==(const RemoteFeedItem& other) const;
    bool operator!=(const RemoteFeedItem& other) const { return !(*this == other); }
    // Same application type and same build, as exact strings.
    bool isEqualByID(const RemoteFeedItem& other) const;
    bool isEqualByID(const QJsonObject& other) const;

    // Strict orderings for sorting: true when a comes before b.
    // Newest first: higher major order, then higher build.
    static bool compareByVersion(const RemoteFeedItem& a, const RemoteFeedItem& b);
    // Most stable first (lower quality order), then compareByVersion.
    static bool compareByQualityAndVersion(const RemoteFeedItem& a, const RemoteFeedItem& b);
    // Lower-cased full name, then compareByVersion.
    static bool compareByNameAndVersion(const RemoteFeedItem& a, const RemoteFeedItem& b);
    // Sorts by compareByNameAndVersion, keeping equal items in their order.
    static void stableSortByNameAndVersion(std::vector<const RemoteFeedItem*>& items);
    // Lower-cased "name version" compared as text.
    static bool compareByNameAndVersionLexical(const RemoteFeedItem& a, const RemoteFeedItem& b);

private:
    class Shared;

    QExplicitlySharedDataPointer<const Shared> m_shared;
};

// One pointer to shared data: lists may hold items in place and move them.
Q_DECLARE_TYPEINFO(RemoteFeedItem, Q_MOVABLE_TYPE);

uint qHash(const RemoteFeedItem& item);
QDebug operator<<(QDebug debug, const RemoteFeedItem& item);

Q_DECLARE_METATYPE(RemoteFeedItem)
