/*
 * Pins the build and system texts, the desktop detection and the name helpers to exact values. It
 * expects to run on Linux with glibc, as the kernel name and the glibc version are checked.
 */
#include "foundation/Constants.h"
#include "foundation/Build.h"
#include "foundation/OS.h"

#include <gtest/gtest.h>

#include <QSysInfo>

TEST(Constants, BuildTexts)
{
    // Version and build date are spelled out, so a new version means changing these texts.
    EXPECT_EQ(Build::ApplicationFullNameVersionBuildDate, "Halvorn Ambrel 1.16.6319 (Jan 21 2020)");
    EXPECT_EQ(Build::ApplicationFullNameVersion, "Halvorn Ambrel 1.16.6319");
    EXPECT_EQ(Build::UserAgent,
        QStringLiteral("Ambrel/1.16.6319 (%1; %2 %3)")
            .arg(QSysInfo::prettyProductName(), OS::kernelName, QSysInfo::currentCpuArchitecture()));
    EXPECT_EQ(OS::kernelName, "Linux");
    EXPECT_FALSE(OS::glibcVersion.isEmpty());
    EXPECT_EQ(AUTORUN_REGISTRY_ENTRY_NAME, "Halvorn Ambrel");
}

TEST(Constants, DesktopDetection)
{
    struct Row {
        const char* currentDesktop;
        const char* sessionDesktop;
        bool gnomeShell;
    };
    // Both values count: under ubuntu:GNOME the session "ubuntu" gives false and "ubuntu-wayland"
    // true, while "gnome-shell" is not enough under KDE.
    const Row rows[] = {
        { "ubuntu:GNOME", "ubuntu", false },
        { "ubuntu:GNOME", "ubuntu-wayland", true },
        { "gnome", "gnome-shell", true },
        { "KDE", "gnome-shell", false },
        { "KDE", "plasma-wayland", false },
        { "", "", false },
    };
    for (const Row& row : rows)
        EXPECT_EQ(OS::detectGnomeShell(QString::fromUtf8(row.currentDesktop), QString::fromUtf8(row.sessionDesktop)), row.gnomeShell)
            << row.currentDesktop << " " << row.sessionDesktop;

    EXPECT_TRUE(OS::detectWayland(QStringLiteral("wayland")));
    EXPECT_FALSE(OS::detectWayland(QStringLiteral("x11")));
    EXPECT_FALSE(OS::detectWayland(QString()));
}

TEST(Constants, FileNameExpressionsAndStatisticsName)
{
    EXPECT_TRUE(allowedFilenameCharsRegexp.exactMatch(QStringLiteral("abc-DEF-123")));
    EXPECT_FALSE(allowedFilenameCharsRegexp.exactMatch(QStringLiteral("a b")));
    QString name = QStringLiteral("a<b>c:d\"e|f?g*h\x01i/j\\k");
    // Ten restricted characters, the control character \x01 among them, stand between eleven
    // letters, and each becomes one underscore.
    EXPECT_EQ(name.replace(restrictedChars, QStringLiteral("_")), "a_b_c_d_e_f_g_h_i_j_k");
    // The name is put in lower case, loses its "LTS" and gets the system in front.
    EXPECT_EQ(composeOSVersionForStatistics(QStringLiteral("Ubuntu 18.04.3 LTS")), "linux/ubuntu 18.04.3");
}

TEST(Constants, JavaPreferencesNodeNames)
{
    EXPECT_EQ(javaPreferencesDirectoryName(QStringLiteral("quorvan")), "quorvan");
    EXPECT_EQ(PREFERENCES_PATH, QStringLiteral("_!(!!cg\"p!(}!}@\"j!(k!|w\"w!'8!b!\"p!':!e@=="));
}
