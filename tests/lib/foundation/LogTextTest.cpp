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
        { "Failed to find application for URL: halvorn://t/x. No tool", "Failed to find application for URL: halvorn://t/x. No tool" },
        { "Opening \"halvorn://t/x\"", "Opening \"halvorn://t/x\"" },
        { "--open=halvorn://t/x?token=S3CRET", "--open=halvorn://t/x?token=***" },
        { "halvorn://tool/open/path", "halvorn://tool/open/path" },
        // An escaped "?" or "#" starts the query or fragment as the sign itself does.
        { "halvorn://nohost/open%3Fcode%3DS3CRET", "halvorn://nohost/open%3Fcode%3D***" },
        { "halvorn://nohost/open%3fcode%3dS3CRET%26state%3DS3CRET", "halvorn://nohost/open%3Fcode%3D***%26state%3D***" },
        { "halvorn://nohost/open%3FS3CRET%23S3CRET", "halvorn://nohost/open%3F***%23***" },
        { "halvorn://nohost/open%23S3CRET", "halvorn://nohost/open%23***" },
        { "halvorn://nohost/a%3Fcode%3DS3CRET?x=S3CRET#S3CRET", "halvorn://nohost/a%3Fcode%3D***#***" },
        { "halvorn://nohost/open?code%3DS3CRET", "halvorn://nohost/open?***" },
        { "halvorn://nohost/my%20folder%3Dx", "halvorn://nohost/my%20folder%3Dx" },
        { "C:/Users/x?y", "C:/Users/x?y" },
        { "/home/u/project", "/home/u/project" },
        { "Error: nothing here", "Error: nothing here" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hideUrlQuery(QString::fromUtf8(c.text)).toStdString(), c.shown) << c.text;
}

// A query may hold blanks, quotes and line breaks: whatever follows its start
// in the text goes with it.
TEST(LogText, AQueryRunsToTheEndOfTheText)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        { "halvorn://demo-lite/open?code=S3CRET token=SPACE2SECRET", "halvorn://demo-lite/open?code=***" },
        { "halvorn://demo-lite/open?code=\"QUOTESECRET&token=QUOTE2SECRET", "halvorn://demo-lite/open?code=***&token=***" },
        { "halvorn://demo-lite/open?code='S3CRET' <x>", "halvorn://demo-lite/open?code=***" },
        { "halvorn://demo-lite/open?code=S3CRET\ntoken=LINE2SECRET", "halvorn://demo-lite/open?code=***" },
        { "Activate URL halvorn://t/o#frag S3CRET", "Activate URL halvorn://t/o#***" },
        { "Failed to find application for URL: halvorn://t/x?token=S3CRET. No tool",
            "Failed to find application for URL: halvorn://t/x?token=***" },
        { "a https://h/p and b halvorn://t/o?x=S3CRET and https://h/q?y=LATER2SECRET", "a https://h/p and b halvorn://t/o?x=***" },
        { "halvorn://nohost/open%3Fcode%3DS3CRET token=SPACE2SECRET", "halvorn://nohost/open%3Fcode%3D***" },
        { "halvorn://nohost/a b%23S3CRET", "halvorn://nohost/a b%23***" },
    };
    for (const auto& c : cases) {
        const QString shown = hideUrlQuery(QString::fromUtf8(c.text));
        EXPECT_EQ(shown.toStdString(), c.shown) << c.text;
        EXPECT_FALSE(shown.contains(QLatin1String("SECRET"))) << c.text;
    }
}

// Blanks and line breaks may stand in an address before its query too: the
// query goes wherever its "?" is, in every form a log line or a message takes.
TEST(LogText, AQueryAfterBlanksOrLineBreaksInTheAddressIsHiddenAsWell)
{
    const struct {
        const char* text;
    } cases[] = {
        { "halvorn://demo-lite/a b?code=S3CRET" },
        { "halvorn://demo-lite/a\nb?code=S3CRET" },
        { "halvorn://demo-lite/a\rb?code=S3CRET" },
        { "halvorn://demo-lite/a \r\n b?code=S3CRET&x=1" },
        { "halvorn://demo-lite/a b#S3CRET" },
        { "Action: Activate URL halvorn://demo-lite/a b?code=S3CRET" },
        { "Failed to select application to activate halvorn://nohost/a b?code=S3CRET No installed application found" },
        { "Failed to find application for URL: halvorn://nohost/a\nb?code=S3CRET&x=<a href=\"h\">Click</a>" },
    };
    for (const auto& c : cases) {
        const QString shown = hideUrlQuery(QString::fromUtf8(c.text));
        EXPECT_FALSE(shown.contains(QLatin1String("S3CRET"))) << c.text << " -> " << shown.toStdString();
        EXPECT_TRUE(shown.contains(QLatin1String("halvorn:"))) << shown.toStdString();
    }
    EXPECT_EQ(hideUrlQuery(QStringLiteral("halvorn://demo-lite/a b?code=S3CRET")), QStringLiteral("halvorn://demo-lite/a b?code=***"));
    EXPECT_EQ(
        hideUrlQueries({ QStringLiteral("halvorn://demo-lite/a b?code=S3CRET") }), QStringList { "halvorn://demo-lite/a b?code=***" });
}

TEST(LogText, ControlCharactersAreWrittenAsEscapes)
{
    EXPECT_EQ(escapeControlCharacters(QStringLiteral("plain text\twith a tab")), QStringLiteral("plain text\twith a tab"));
    EXPECT_EQ(escapeControlCharacters(QStringLiteral("a\nb\rc\x1b[0m\u0085d\u2029e\x7f")),
        QStringLiteral("a\\nb\\rc\\x1B[0m\\x85d\\u2029e\\x7F"));
}

TEST(LogText, ArgumentListsAreShownArgumentByArgument)
{
    EXPECT_EQ(hideUrlQueries({ "--minimize", "halvorn://t/o?code=1", "" }), QStringList({ "--minimize", "halvorn://t/o?code=***", "" }));
}
