// Design note on the registry of entries alive (RemoteFeedItem::Shared,
// liveEntries): an entry made from an object equal to that of an entry alive
// is that entry, so that a refresh, which holds the old and the new feed at
// once while it compares them, holds each unchanged entry and its icon once;
// bench/model_rebuild shows it in the usual change (one tool's builds
// changed) against the worst (every entry changed), in time and in peak
// memory. Must stay true when changing it: an entry never changes once
// listed (it is shared by everyone who made an equal one); two entries are
// one only when their stored objects and icons are the same to the byte; a
// lookup takes a reference only of an entry whose count is not yet zero (one
// on its way out is left to its destructor, which unlists it under the same
// lock); the icon registry's count of users follows the entries alive.

#include "feeds/RemoteFeedItem.h"

#include "feeds/ApplicationIconHolder.h"
#include "feeds/FeedJson.h"
#include "foundation/CompactJson.h"
#include "foundation/LazyValue.h"
#include "foundation/NetworkLogRedaction.h"
#include "foundation/Version.h"

#include <QCborMap>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <vector>

namespace {

const QString ICON_URL_KEY = QStringLiteral("icon_url");
const QString PAGE_ITEM_KEY = QStringLiteral("feed_item");

// The string under the key when it is one (an empty one included), else
// the fallback.
QString stringOr(const QJsonObject& object, const QString& key, const QString& fallback)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

std::optional<QDateTime> expirationDateOf(const QJsonObject& object)
{
    const QJsonValue value = object.value(QStringLiteral("expires"));
    if (!value.isString())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QStringList supersededTypesOf(const QJsonObject& object)
{
    QStringList types;
    for (const QJsonValue element : FeedJson::readArray(object, QStringLiteral("supersedes"))) {
        const QString type = FeedJson::readString(FeedJson::toObject(element), QStringLiteral("id"));
        if (!type.isEmpty())
            types.append(type);
    }
    return types;
}

// The values sorting and matching read, taken from the object once.
struct DerivedValues {
    QString applicationType;
    QString presentableVersion;
    QString build;
    QString fullName;
    QString lowerFullName;
    ApplicationQuality quality;
    int qualityOrder = 0;
    int versionOrder = 0;
    Version buildVersion;
    QStringList supersededTypes;
    std::optional<QDateTime> expirationDate;
    QString productCode;

    explicit DerivedValues(const QJsonObject& object)
        : applicationType(FeedJson::readString(object, QStringLiteral("id")))
        , presentableVersion(FeedJson::readString(object, QStringLiteral("version")))
        , build(FeedJson::readString(object, QStringLiteral("build")))
        , fullName(stringOr(object, QStringLiteral("name"), applicationType))
        , lowerFullName(fullName.toLower())
        , quality(FeedJson::readObject(object, QStringLiteral("quality")))
        , qualityOrder(quality.getQualityOrder())
        , versionOrder(ApplicationMajorVersion(FeedJson::readObject(object, QStringLiteral("major_version"))).getVersionOrder())
        , supersededTypes(supersededTypesOf(object))
        , expirationDate(expirationDateOf(object))
        , productCode(object.value(QStringLiteral("ostrand_platform")).toObject().value(QLatin1String("product_code")).toString())
    {
        // One text where the two are equal, as they mostly are.
        if (build.isEmpty() || build == presentableVersion)
            build = presentableVersion;
        buildVersion = Version(build);
    }
};

// The id under which the icon registry keeps an icon's data URL, for one more
// entry that uses it.
QString iconIdOf(const IconDataUrl& iconUrl)
{
    return iconUrl.isEmpty() ? QString() : ApplicationIconHolder::getInstance().useDataUrl(iconUrl);
}

void releaseIconOf(const QString& iconId)
{
    if (!iconId.isEmpty())
        ApplicationIconHolder::getInstance().releaseIcon(iconId);
}

// What tells the builds of a feed apart, read straight from the object
// (without deriving the item's values): its type, "build" and "version".
QString identityOf(const QJsonObject& object)
{
    return FeedJson::readString(object, QStringLiteral("id")) + QLatin1Char('\n') + FeedJson::readString(object, QStringLiteral("build"))
        + QLatin1Char('\n') + FeedJson::readString(object, QStringLiteral("version"));
}

// The object without its "icon_url" when that is a string. Made member by
// member: a JSON object keeps its strings in one buffer that grows by
// doubling, so that an object holding a data URL mostly holds twice its
// bytes, and a copy changed in place would keep that buffer.
QJsonObject withoutIconUrl(const QJsonObject& object)
{
    if (!object.value(ICON_URL_KEY).isString())
        return object;
    QJsonObject rest;
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        const QString key = member.key();
        if (key != ICON_URL_KEY)
            rest.insert(key, member.value());
    }
    return rest;
}

// The string under "icon_url", held compactly; null when the value is no
// string. An icon the registry keeps already is shared with it: a refreshed
// feed mostly brings the icons of the one it replaces, and the entries of
// both are held at once while the two are compared.
IconDataUrl iconUrlOf(const QJsonObject& object)
{
    const QJsonValue value = object.value(ICON_URL_KEY);
    if (!value.isString())
        return IconDataUrl();
    return ApplicationIconHolder::getInstance().sharedDataUrl(IconDataUrl::fromText(value.toString()));
}

// Objects stored alike: equal in the stored form alone, so that one may stand
// for the other in every form it is written in.
bool sameStoredObject(const QJsonObject& a, const QJsonObject& b)
{
    return QCborMap::fromJsonObject(a).compare(QCborMap::fromJsonObject(b)) == 0;
}

// Equal objects. A parsed object and its CBOR map share one container, whose
// comparison (sameStoredObject) reads the stored elements and bytes as they
// are, without making a key or value of each member as the JSON comparison
// does; equal objects of one feed (most of a refreshed feed) are equal in
// that form too. Where it sees a difference, the JSON comparison has the last
// word: it takes an integer and a double of one value for equal, which the
// stored form does not.
bool sameObject(const QJsonObject& a, const QJsonObject& b) { return sameStoredObject(a, b) || a == b; }

} // namespace

// The delivered object with what is derived from it, each made once, on first
// use: registering the icon hashes the whole data URL, and a rebuild reads the
// other values many times per build. A string "icon_url" (mostly a data URL,
// most of an entry's bytes) is kept apart from the object, as an IconDataUrl
// (mostly the decoded bytes) that the icon registry shares instead of
// copying; an entry that registered its icon gives it back when it goes.
// The entries alive are listed by their identity, so that an entry made again
// from an equal object is the one alive rather than a second copy of it.
class RemoteFeedItem::Shared : public QSharedData {
public:
    explicit Shared(const QJsonObject& delivered)
        : object(withoutIconUrl(delivered))
        , iconUrl(iconUrlOf(delivered))
    {
    }

    // A changed entry whose icon a known one has already registered: the
    // two share the icon's text.
    Shared(const QJsonObject& object, const IconDataUrl& knownIconUrl, const QString& knownIconId)
        : object(object)
        , iconUrl(knownIconUrl)
    {
        // The known entry holds the icon, so it is still registered.
        m_iconId.get([&knownIconId] { return ApplicationIconHolder::getInstance().useIcon(knownIconId) ? knownIconId : QString(); });
    }

    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared()
    {
        if (m_listed) {
            LiveEntries& live = liveEntries();
            QMutexLocker locker(&live.lock);
            live.entries.remove(m_identityKey, this);
        }
        if (const QString* iconId = m_iconId.made())
            releaseIconOf(*iconId);
    }

    // The entry of a delivered object: one alive whose object and icon are
    // exactly these when there is one (a refreshed feed mostly brings the
    // entries of the one it replaces, and a refresh holds both while it
    // compares them), else a new one, which later ones may share.
    static QExplicitlySharedDataPointer<const Shared> of(const QJsonObject& delivered)
    {
        auto* made = new Shared(delivered);
        const uint key = qHash(identityOf(made->object));
        for (const QExplicitlySharedDataPointer<const Shared>& alive : aliveWithKey(key)) {
            if (alive->iconUrl == made->iconUrl && sameStoredObject(alive->object, made->object)) {
                delete made;
                return alive;
            }
        }
        return listed(made, key);
    }

    // A new entry, listed under the hash of its identity so that later equal
    // ones share it.
    static QExplicitlySharedDataPointer<const Shared> listed(Shared* made, uint key)
    {
        made->m_identityKey = key;
        made->m_listed = true;
        LiveEntries& live = liveEntries();
        QMutexLocker locker(&live.lock);
        live.entries.insert(made->m_identityKey, made);
        return QExplicitlySharedDataPointer<const Shared>(made);
    }

    const DerivedValues& derived() const
    {
        return m_derived.get([this] { return DerivedValues(object); });
    }

    // Of racing threads, each registers the icon as a user, and all but the
    // first give it back.
    const QString& iconId() const
    {
        return m_iconId.get([this] { return iconIdOf(iconUrl); }, &releaseIconOf);
    }

    bool hasIconId() const { return m_iconId.isMade(); }

    uint identityKey() const { return m_listed ? m_identityKey : qHash(identityOf(object)); }

    // The object as delivered, the icon's URL in its place. Made on each
    // call, not kept: a scan over a whole feed would otherwise keep a second
    // copy of every data URL.
    QJsonObject delivered() const
    {
        if (iconUrl.isNull())
            return object;
        QJsonObject whole = object;
        whole.insert(ICON_URL_KEY, iconUrl.text());
        return whole;
    }

    // The delivered object's value under the key, without making it.
    QJsonValue value(const QString& key) const
    {
        if (!iconUrl.isNull() && key == ICON_URL_KEY)
            return iconUrl.text();
        return object.value(key);
    }

    // The object with "icon_url" replaced by the icon's id; the object
    // holds no data URL, so the copy carries none along.
    const QJsonObject& pageForm() const
    {
        return m_pageForm.get([this] {
            QJsonObject page = object;
            page.insert(ICON_URL_KEY, iconId());
            return page;
        });
    }

    // Written from the page form, which the page's object holds anyway:
    // it leaves out the icon's data URL, most of the entry's bytes.
    const QByteArray& pageText() const
    {
        return m_pageText.get([this] {
            const std::optional<QByteArray> text = CompactJson::text(pageForm());
            return text ? *text : QJsonDocument(pageForm()).toJson(QJsonDocument::Compact);
        });
    }

    const QJsonObject& pageItem() const
    {
        return m_pageItem.get([this] { return QJsonObject { { PAGE_ITEM_KEY, pageForm() } }; });
    }

    bool operator==(const Shared& other) const { return iconUrl == other.iconUrl && sameObject(object, other.object); }

    // Without a string "icon_url".
    const QJsonObject object;
    // The string "icon_url"; null when the object had none.
    const IconDataUrl iconUrl;

private:
    // The listed entries by their identity's hash. Kept for the process's
    // life: entries held by static objects go after it would.
    struct LiveEntries {
        QMutex lock;
        QMultiHash<uint, const Shared*> entries;
    };

    static LiveEntries& liveEntries()
    {
        static auto* live = new LiveEntries;
        return *live;
    }

    // The listed entries with the key, each with a reference of its own;
    // an entry whose last reference is gone (on its way out) is left alone.
    static std::vector<QExplicitlySharedDataPointer<const Shared>> aliveWithKey(uint key)
    {
        std::vector<QExplicitlySharedDataPointer<const Shared>> alive;
        LiveEntries& live = liveEntries();
        QMutexLocker locker(&live.lock);
        for (auto entry = live.entries.constFind(key); entry != live.entries.constEnd() && entry.key() == key; ++entry) {
            const Shared* shared = entry.value();
            int count = shared->ref.loadRelaxed();
            while (count > 0 && !shared->ref.testAndSetOrdered(count, count + 1, count)) { }
            if (count > 0) {
                // The pointer takes a reference of its own: the one taken
                // above is given back.
                alive.emplace_back(shared);
                shared->ref.deref();
            }
        }
        return alive;
    }

    uint m_identityKey = 0;
    bool m_listed = false;
    LazyValue<DerivedValues> m_derived;
    LazyValue<QString> m_iconId;
    LazyValue<QJsonObject> m_pageForm;
    LazyValue<QByteArray> m_pageText;
    LazyValue<QJsonObject> m_pageItem;
};

RemoteFeedItem::RemoteFeedItem()
{
    static const QExplicitlySharedDataPointer<const Shared> empty(new Shared(QJsonObject()));
    m_shared = empty;
}

RemoteFeedItem::RemoteFeedItem(const QJsonObject& object)
    : m_shared(Shared::of(object))
{
}

// Out of line: only this file knows the shared part. No moves: a moved-from
// item would hold nothing, and copying costs one reference count.
RemoteFeedItem::RemoteFeedItem(const RemoteFeedItem& other) = default;
RemoteFeedItem& RemoteFeedItem::operator=(const RemoteFeedItem& other) = default;
RemoteFeedItem::~RemoteFeedItem() = default;

QString RemoteFeedItem::getApplicationType() const { return m_shared->derived().applicationType; }

QString RemoteFeedItem::getPresentableVersion() const { return m_shared->derived().presentableVersion; }

QString RemoteFeedItem::getBuild() const { return m_shared->derived().build; }

QString RemoteFeedItem::getPresentableFullName() const { return m_shared->derived().fullName; }

// Read on each call: only a desktop entry asks for it.
QString RemoteFeedItem::getPresentableDescription() const
{
    return stringOr(m_shared->object, QStringLiteral("description"), getApplicationType());
}

QString RemoteFeedItem::getIconUrl() const
{
    return m_shared->iconUrl.isNull() ? FeedJson::readString(m_shared->object, ICON_URL_KEY) : m_shared->iconUrl.text();
}

int RemoteFeedItem::orderValue() const { return FeedJson::readInt(m_shared->object, QStringLiteral("order_value")); }

ApplicationPackageType RemoteFeedItem::getPackageType() const
{
    return ApplicationPackageType(FeedJson::readObject(m_shared->object, QStringLiteral("package")));
}

QString RemoteFeedItem::getDownloadUrl() const { return FeedJson::readString(getPackageType().toJson(), QStringLiteral("url")); }

qint64 RemoteFeedItem::getDownloadSize() const { return FeedJson::readInt64(getPackageType().toJson(), QStringLiteral("size")); }

int RemoteFeedItem::getStripDirectories() const
{
    return FeedJson::readInt(getPackageType().toJson(), QStringLiteral("strip_directories"));
}

QJsonObject RemoteFeedItem::getRequirementsNode() const
{
    return FeedJson::readObject(getPackageType().toJson(), QStringLiteral("requirements"));
}

QJsonObject RemoteFeedItem::qualityNode() const { return FeedJson::readObject(m_shared->object, QStringLiteral("quality")); }

ApplicationQuality RemoteFeedItem::quality() const { return m_shared->derived().quality; }

int RemoteFeedItem::qualityOrder() const { return m_shared->derived().qualityOrder; }

QJsonObject RemoteFeedItem::majorVersionNode() const { return FeedJson::readObject(m_shared->object, QStringLiteral("major_version")); }

ApplicationMajorVersion RemoteFeedItem::majorVersion() const { return ApplicationMajorVersion(majorVersionNode()); }

int RemoteFeedItem::versionOrder() const { return m_shared->derived().versionOrder; }

std::optional<QString> RemoteFeedItem::branch() const
{
    const QJsonValue name = FeedJson::readObject(m_shared->object, QStringLiteral("branch")).value(QStringLiteral("name"));
    if (!name.isString())
        return std::nullopt;
    return name.toString();
}

std::optional<QDateTime> RemoteFeedItem::getExpirationDate() const { return m_shared->derived().expirationDate; }

QJsonObject RemoteFeedItem::getWhatsNewNode() const { return FeedJson::readObject(m_shared->object, QStringLiteral("whats_new")); }

QJsonArray RemoteFeedItem::getActivationHosts() const
{
    return FeedJson::readArray(FeedJson::readObject(m_shared->object, QStringLiteral("activation")), QStringLiteral("hosts"));
}

QJsonArray RemoteFeedItem::getDominates() const
{
    return FeedJson::readArray(FeedJson::readObject(m_shared->object, QStringLiteral("activation")), QStringLiteral("dominates"));
}

QJsonObject RemoteFeedItem::getLicenseAgreementNode() const
{
    return FeedJson::readObject(m_shared->object, QStringLiteral("license_agreement"));
}

QStringList RemoteFeedItem::getSupersededTypes() const { return m_shared->derived().supersededTypes; }

QJsonObject RemoteFeedItem::getUninstallFeedback() const
{
    return FeedJson::readObject(FeedJson::readObject(m_shared->object, QStringLiteral("uninstall")), QStringLiteral("feedback"));
}

QList<PostInstallStep> RemoteFeedItem::getPostInstallSteps() const
{
    QList<PostInstallStep> steps;
    const QJsonObject postInstall = FeedJson::readObject(m_shared->object, QStringLiteral("post_install"));
    for (const QJsonValue element : FeedJson::readArray(postInstall, QStringLiteral("steps")))
        steps.append(PostInstallStep(FeedJson::toObject(element)));
    return steps;
}

std::optional<OstrandPlatformData> RemoteFeedItem::getOstrandPlatformData() const
{
    const QJsonValue value = m_shared->object.value(QStringLiteral("ostrand_platform"));
    if (!value.isObject())
        return std::nullopt;
    return OstrandPlatformData(value.toObject());
}

std::optional<VelmarkData> RemoteFeedItem::getVelmarkData() const
{
    const QJsonValue value = m_shared->object.value(QStringLiteral("velmark"));
    if (!value.isObject())
        return std::nullopt;
    return VelmarkData(value.toObject());
}

QString RemoteFeedItem::productCode() const { return m_shared->derived().productCode; }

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

QJsonObject RemoteFeedItem::toJson(bool forPage) const { return forPage ? m_shared->pageForm() : m_shared->delivered(); }

QJsonValue RemoteFeedItem::value(const QString& key) const { return m_shared->value(key); }

QByteArray RemoteFeedItem::pageJsonText() const { return m_shared->pageText(); }

QJsonObject RemoteFeedItem::pageItemJson() const { return m_shared->pageItem(); }

QList<RemoteFeedItem> RemoteFeedItem::reuseKnown(const QList<RemoteFeedItem>& fresh, const QList<RemoteFeedItem>& known)
{
    QList<RemoteFeedItem> result;
    result.reserve(fresh.size());
    // Made only once an item is not found at its own position.
    QHash<QString, int> knownByIdentity;
    const auto knownMatch = [&](const RemoteFeedItem& item) -> const RemoteFeedItem* {
        if (knownByIdentity.isEmpty()) {
            knownByIdentity.reserve(known.size());
            for (int i = known.size() - 1; i >= 0; --i)
                knownByIdentity.insert(identityOf(known.at(i).m_shared->object), i);
        }
        const auto found = knownByIdentity.constFind(identityOf(item.m_shared->object));
        return found == knownByIdentity.constEnd() ? nullptr : &known.at(found.value());
    };
    for (int i = 0; i < fresh.size(); ++i) {
        const RemoteFeedItem& item = fresh.at(i);
        const RemoteFeedItem* match = nullptr;
        if (i < known.size()) {
            if (known.at(i) == item) {
                result.append(known.at(i));
                continue;
            }
            if (identityOf(known.at(i).m_shared->object) == identityOf(item.m_shared->object))
                match = &known.at(i);
        }
        if (match == nullptr) {
            match = knownMatch(item);
            if (match != nullptr && *match == item) {
                result.append(*match);
                continue;
            }
        }
        const Shared* known = match != nullptr ? match->m_shared.data() : nullptr;
        if (known != nullptr && known->hasIconId() && known->iconUrl == item.m_shared->iconUrl) {
            RemoteFeedItem changed;
            // The fresh entry's object, so its identity.
            changed.m_shared
                = Shared::listed(new Shared(item.m_shared->object, known->iconUrl, known->iconId()), item.m_shared->identityKey());
            result.append(changed);
        } else {
            result.append(item);
        }
    }
    return result;
}

QString RemoteFeedItem::toDebugString() const
{
    // Package addresses may be signed links that carry a token.
    QJsonObject copy = NetworkLogRedaction::redactUrlsIn(m_shared->object);
    copy.insert(ICON_URL_KEY, QStringLiteral("...removed..."));
    return QString::fromUtf8(QJsonDocument(copy).toJson(QJsonDocument::Indented));
}

bool RemoteFeedItem::operator==(const RemoteFeedItem& other) const { return m_shared == other.m_shared || *m_shared == *other.m_shared; }

bool RemoteFeedItem::isEqualByID(const RemoteFeedItem& other) const
{
    return getApplicationType() == other.getApplicationType() && getBuild() == other.getBuild();
}

bool RemoteFeedItem::isEqualByID(const QJsonObject& other) const { return isEqualByID(RemoteFeedItem(other)); }

namespace {

bool lessByVersion(const DerivedValues& a, const DerivedValues& b)
{
    if (a.versionOrder != b.versionOrder)
        return a.versionOrder > b.versionOrder;
    return b.buildVersion < a.buildVersion;
}

bool lessByNameAndVersion(const DerivedValues& a, const DerivedValues& b)
{
    // One pass over the names: a type's builds mostly share theirs.
    const int byName = QString::compare(a.lowerFullName, b.lowerFullName);
    if (byName != 0)
        return byName < 0;
    return lessByVersion(a, b);
}

} // namespace

bool RemoteFeedItem::compareByVersion(const RemoteFeedItem& a, const RemoteFeedItem& b)
{
    return lessByVersion(a.m_shared->derived(), b.m_shared->derived());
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
    return lessByNameAndVersion(a.m_shared->derived(), b.m_shared->derived());
}

void RemoteFeedItem::stableSortByNameAndVersion(std::vector<const RemoteFeedItem*>& items)
{
    // The derived values beside each item, so that the many comparisons of a
    // long list do not go through each item's shared part again.
    struct Keyed {
        const DerivedValues* values;
        const RemoteFeedItem* item;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (const RemoteFeedItem* item : items)
        keyed.push_back({ &item->m_shared->derived(), item });
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return lessByNameAndVersion(*a.values, *b.values); });
    for (size_t i = 0; i < keyed.size(); ++i)
        items[i] = keyed[i].item;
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
    debug.nospace() << "app " << item.getApplicationType() << " version " << item.getPresentableVersion() << " build " << item.getBuild();
    return debug;
}
