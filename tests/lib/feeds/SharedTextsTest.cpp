#include "feeds/SharedTexts.h"

#include <gtest/gtest.h>

#include <vector>

// Equal texts made apart come back as one copy, and the pool keeps no text
// that nothing else holds any more once it has grown: a feed whose tools
// change over a long run must not leave every old type behind.
TEST(SharedTexts, GivesOneCopyOfEqualTextsAndDropsThoseNoLongerHeld)
{
    SharedTexts pool;
    const QString first = pool.shared(QString::fromLatin1("tool-a"));
    const QString second = pool.shared(QString::fromLatin1("tool-a"));
    EXPECT_EQ(first.constData(), second.constData());
    EXPECT_NE(pool.shared(QString::fromLatin1("tool-b")).constData(), first.constData());

    std::vector<QString> held;
    for (int i = 0; i < 1000; ++i) {
        const QString text = pool.shared(QStringLiteral("gone-%1").arg(i));
        if (i % 100 == 0)
            held.push_back(text);
    }
    EXPECT_LT(pool.size(), 200);
    for (const QString& text : held)
        EXPECT_EQ(pool.shared(QString(text.constData(), text.size())).constData(), text.constData()) << text.toStdString();
    EXPECT_EQ(pool.shared(QString::fromLatin1("tool-a")).constData(), first.constData());
}
