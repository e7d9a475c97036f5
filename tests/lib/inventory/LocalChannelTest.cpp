/*
 * Checks what makes two LocalChannel values equal and how they sort: application type and channel
 * id count, as case-sensitive text, while the folder and the first constructor argument do not.
 */
#include "inventory/LocalChannel.h"

#include <gtest/gtest.h>

TEST(LocalChannel, IdentityIsTypeAndChannelId)
{
    const LocalChannel managed(false, QStringLiteral("/root/apps/T/ch-1"), QStringLiteral("T"), QStringLiteral("ch-1"));
    const LocalChannel elsewhere(true, QStringLiteral("/opt/t"), QStringLiteral("T"), QStringLiteral("ch-1"));
    EXPECT_EQ(managed, elsewhere);
    // Equal channels must hash alike, or a QHash keyed by channel could miss an entry.
    EXPECT_EQ(qHash(managed), qHash(elsewhere));
    EXPECT_NE(managed, LocalChannel(false, QString(), QStringLiteral("t"), QStringLiteral("ch-1")));

    const LocalChannel empty;
    EXPECT_FALSE(empty.isDetected());
    EXPECT_TRUE(empty.getApplicationType().isEmpty() && empty.getChannelId().isEmpty() && empty.getChannelDirectory().isEmpty());
}

TEST(LocalChannel, OrdersByTypeThenIdAsText)
{
    const auto channel
        = [](const char* type, const char* id) { return LocalChannel(false, QString(), QString::fromUtf8(type), QString::fromUtf8(id)); };
    // Compared as text, ch-10 comes before ch-2, because 1 sorts before 2.
    EXPECT_TRUE(channel("T", "ch-10") < channel("T", "ch-2"));
    EXPECT_TRUE(channel("Abc", "ch-9") < channel("abc", "ch-0"));
    EXPECT_FALSE(channel("T", "ch-2") < channel("T", "ch-2"));

    QString text;
    QDebug(&text) << channel("T", "ch-2");
    EXPECT_EQ(text.trimmed(), "local channel: app \"T\" channel \"ch-2\"");
}
