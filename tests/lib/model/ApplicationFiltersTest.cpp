/*
 * Checks how application types are let through or turned away. A composite asks its members in the
 * order they were added and stops at the first one that rejects; with no members it accepts the
 * types tried here. The same question can be put for a plain type, a feed item or a patch, and the
 * list form keeps what passes, in order. The tests own the member filters and the composite refers
 * to them by pointer, so the last test destroys one and checks that it is no longer asked.
 */
#include "model/ApplicationFilters.h"
#include "manager/UpdateManagerApplicationsFilter.h"
#include "model/VisualStudioApplicationsFilter.h"

#include "support/TestSupport.h"

#include <QJsonObject>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// Rejects the listed types and counts how often it is asked.
class ListFilter : public ApplicationFilter {
public:
    explicit ListFilter(QStringList rejected, QObject* parent = nullptr)
        : ApplicationFilter(parent)
        , m_rejected(std::move(rejected))
    {
    }
    bool acceptImpl(const QString& applicationType) override
    {
        // Counted before the answer is worked out, so a question that ends in a rejection counts
        // as well.
        ++asked;
        return !m_rejected.contains(applicationType);
    }
    int asked = 0;

private:
    QStringList m_rejected;
};

RemoteFeedItem entry(const QString& type, const QString& build = QStringLiteral("1.0"))
{
    // A feed item carries its type under "id", while the patches built further down carry it under
    // "application_id".
    return RemoteFeedItem(QJsonObject { { "id", type }, { "build", build }, { "version", build } });
}

QStringList typesOf(const QList<RemoteFeedItem>& items)
{
    QStringList types;
    for (const RemoteFeedItem& item : items)
        types << item.getApplicationType() + " " + item.getBuild();
    return types;
}

} // namespace

TEST(ApplicationFiltersTest, CompositeWithoutMembersAcceptsEveryType)
{
    ApplicationFilters filters(nullptr);
    for (const QString& type : { QString(), QStringLiteral("Ambrel"), QStringLiteral("VisualStudio2017") })
        EXPECT_TRUE(filters.accept(type)) << qPrintable(type);
}

TEST(ApplicationFiltersTest, OwnTypeAndVisualStudioAreRejected)
{
    ApplicationFilters filters(nullptr);
    UpdateManagerApplicationsFilter own(nullptr);
    VisualStudioApplicationsFilter visualStudio(nullptr);
    filters.addFilter(&own);
    filters.addFilter(&visualStudio);

    // Matching is case-sensitive, and the Visual Studio rule works on the start of the name:
    // "VisualStudioCode" is rejected, while "XVisualStudio" and "Visual Studio" pass. The empty
    // type passes too.
    const struct {
        const char* type;
        bool accepted;
    } cases[] = {
        { "Ambrel", false },
        { "ambrel", true },
        { "VisualStudio", false },
        { "VisualStudio2017", false },
        { "VisualStudioCode", false },
        { "visualstudio2017", true },
        { "Visual Studio", true },
        { "XVisualStudio", true },
        { "Tool", true },
        { "", true },
    };
    for (const auto& c : cases) {
        // The three overloads have to agree, whichever kind of object the type is read from.
        EXPECT_EQ(filters.accept(QString::fromUtf8(c.type)), c.accepted) << c.type;
        EXPECT_EQ(filters.accept(entry(QString::fromUtf8(c.type))), c.accepted) << c.type;
        EXPECT_EQ(filters.accept(RemotePatchItem(QJsonObject { { "application_id", c.type } })), c.accepted) << c.type;
    }
}

TEST(ApplicationFiltersTest, FirstRejectingMemberEndsTheQuestion)
{
    ApplicationFilters filters(nullptr);
    ListFilter first({ QStringLiteral("A") });
    ListFilter second({ QStringLiteral("B") });
    filters.addFilter(&first);
    filters.addFilter(&second);

    EXPECT_FALSE(filters.accept(QStringLiteral("A")));
    EXPECT_EQ(second.asked, 0);
    EXPECT_FALSE(filters.accept(QStringLiteral("B")));
    EXPECT_TRUE(filters.accept(QStringLiteral("C")));
    // The first member hears all three questions. The second hears "B" and "C" but not "A", which
    // was settled before its turn, so it counts two.
    EXPECT_EQ(first.asked, 3);
    EXPECT_EQ(second.asked, 2);
}

TEST(ApplicationFiltersTest, FilterKeepsAcceptedItemsInOrder)
{
    ListFilter filter({ QStringLiteral("Ambrel") });
    // Two types in mixed order with "B" repeated: the result must be neither sorted nor freed of
    // repeats.
    const QList<RemoteFeedItem> nothingRejected { entry("B", "2"), entry("A", "1"), entry("B", "1") };
    EXPECT_EQ(filter.filter(nothingRejected), nothingRejected);
    EXPECT_TRUE(filter.filter(QList<RemoteFeedItem>()).isEmpty());

    const QList<RemoteFeedItem> mixed { entry("Ambrel", "3"), entry("B", "2"), entry("Ambrel", "1"), entry("A", "1") };
    EXPECT_EQ(typesOf(filter.filter(mixed)), QStringList({ "B 2", "A 1" }));
    // Runs of one type, as a feed lists a type's builds, each taken or dropped whole.
    const QList<RemoteFeedItem> runs { entry("B", "2"), entry("B", "1"), entry("Ambrel", "3"), entry("Ambrel", "2"), entry("A", "1"),
        entry("A", "0"), entry("Ambrel", "1") };
    EXPECT_EQ(typesOf(filter.filter(runs)), QStringList({ "B 2", "B 1", "A 1", "A 0" }));
    EXPECT_EQ(mixed.size(), 4);

    const QList<LocalFeedItem> local { LocalFeedItem(entry("Ambrel")), LocalFeedItem(entry("Tool")) };
    const QList<LocalFeedItem> keptLocal = filter.filter(local);
    ASSERT_EQ(keptLocal.size(), 1);
    EXPECT_EQ(keptLocal.first().getApplicationType(), "Tool");

    const QList<RemotePatchItem> patches { RemotePatchItem(QJsonObject { { "application_id", "Tool" } }),
        RemotePatchItem(QJsonObject { { "application_id", "Ambrel" } }) };
    const QList<RemotePatchItem> keptPatches = filter.filter(patches);
    ASSERT_EQ(keptPatches.size(), 1);
    EXPECT_EQ(keptPatches.first().getApplicationType(), "Tool");
}

TEST(ApplicationFiltersTest, DestroyedMemberIsForgottenEveryTimeItWasAdded)
{
    ApplicationFilters filters(nullptr);
    auto* rejecting = new ListFilter({ QStringLiteral("Tool") });
    filters.addFilter(rejecting);
    // Added twice on purpose: removing a single registration would leave a pointer to the deleted
    // filter behind.
    filters.addFilter(rejecting);
    EXPECT_FALSE(filters.accept(QStringLiteral("Tool")));

    QPointer<ListFilter> watch(rejecting);
    delete rejecting;
    // The removal is queued to the composite's thread.
    QCoreApplication::sendPostedEvents(&filters);
    ASSERT_TRUE(watch.isNull());
    // "Tool" was rejected before the delete, so acceptance now shows that both registrations are
    // gone.
    EXPECT_TRUE(filters.accept(QStringLiteral("Tool")));
}
