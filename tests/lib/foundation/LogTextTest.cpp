#include "foundation/LogText.h"

#include <gtest/gtest.h>

TEST(LogText, AddressesOfAnySchemeLoseQueryValuesFragmentAndUserInformation)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        { "https://example.org/page?x=1", "https://example.org/page?x=***" },
        { "halvorn://tool/open?code=S3CRET&state=abc", "halvorn://tool/open?code=***&state=***" },
        { "halvorn://ambrel/hva/auth?code=S3CRET#tok", "halvorn://ambrel/hva/auth?code=***#***" },
        { "halvorn://tool/open?S3CRET", "halvorn://tool/open?***" },
        { "ftp://user:pa55@example.org/file", "ftp://example.org/file" },
        { "mailto:someone@example.org?body=S3CRET", "mailto:someone@example.org?body=***" },
        { "Failed to find application for URL: halvorn://t/x?token=S3CRET. No tool",
            "Failed to find application for URL: halvorn://t/x?token=***. No tool" },
        { "--open=halvorn://t/x?token=S3CRET", "--open=halvorn://t/x?token=***" },
        { "halvorn://tool/open/path", "halvorn://tool/open/path" },
        { "C:/Users/x?y", "C:/Users/x?y" },
        { "/home/u/project", "/home/u/project" },
        { "Error: nothing here", "Error: nothing here" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hideUrlQuery(QString::fromUtf8(c.text)).toStdString(), c.shown) << c.text;
}

TEST(LogText, ArgumentListsAreShownArgumentByArgument)
{
    EXPECT_EQ(hideUrlQueries({ "--minimize", "halvorn://t/o?code=1", "" }), QStringList({ "--minimize", "halvorn://t/o?code=***", "" }));
}
