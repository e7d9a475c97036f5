// Build, platform and program-wide constants. Every value below is set by
// this file's static initialiser in the order written, before main runs;
// each one is built only from values defined above it.
#include "foundation/Constants.h"
#include "foundation/Build.h"
#include "foundation/OS.h"

#include <QSysInfo>

#include <cstring>

#include <gnu/libc-version.h>
#include <sys/utsname.h>

namespace {

// A failing uname() gives a fixed word, so the strings composed from the name further down still
// have text in that place.
QString readKernelName()
{
    struct utsname name { };
    if (uname(&name) != 0)
        return QStringLiteral("Unknown");
    return QString::fromLatin1(name.sysname);
}

// An unset variable reads as an empty string, which makes the desktop checks below come out false.
QString environmentValue(const char* name) { return qEnvironmentVariable(name); }

} // namespace

// The icon cache comes first: its lock and map.
QMutex ourIconsCacheMutex;
QMap<QString, QString> ourIconsCache;

namespace OS {
const QString kernelName = readKernelName();
const QString type = QStringLiteral("linux");
const QString cpuArch = QStringLiteral("x64");
// Asks the library loaded at run time, which can be newer than the one the program was built
// against.
const QString glibcVersion = QString::fromLatin1(gnu_get_libc_version());

// Both values must agree. The desktop may be a list, so "ubuntu:GNOME" matches in whatever case,
// but the session has to be exactly "gnome-shell" or contain a lower-case "wayland".
// "ubuntu:GNOME" with the session "ubuntu" is therefore false.
bool detectGnomeShell(const QString& currentDesktop, const QString& sessionDesktop)
{
    return currentDesktop.contains(QLatin1String("GNOME"), Qt::CaseInsensitive)
        && (sessionDesktop == QLatin1String("gnome-shell") || sessionDesktop.contains(QLatin1String("wayland")));
}

// The case matters here; "x11" and an empty session type give false.
bool detectWayland(const QString& sessionType) { return sessionType.contains(QLatin1String("wayland")); }

// The environment is read once, before main, so changing these variables later has no effect on
// either flag.
const bool isLinuxGnomeShell = detectGnomeShell(environmentValue("XDG_CURRENT_DESKTOP"), environmentValue("XDG_SESSION_DESKTOP"));
const bool isLinuxWayland = detectWayland(environmentValue("XDG_SESSION_TYPE"));
} // namespace OS

namespace Build {
const QString Version = QStringLiteral("1.16.6319");
const QString ApplicationCode = QStringLiteral("AR");
const QString BuildDate = QStringLiteral("Jan 21 2020");
const QString ApplicationName = QStringLiteral("Ambrel");
const QString ApplicationFullName = QStringLiteral("Halvorn Ambrel");
const QString ApplicationFullNameVersion = ApplicationFullName + QLatin1Char(' ') + Version;
const QString ApplicationFullNameVersionBuildDate
    = ApplicationFullName + QLatin1Char(' ') + Version + QLatin1String(" (") + BuildDate + QLatin1Char(')');
} // namespace Build

namespace {
// Stands between the two Build blocks because it needs the kernel name from above and the user
// agent below needs it. For a system called X on a 64-bit PC it reads "X; Linux x86_64".
const QString OSVersionName
    = QStringLiteral("%1; %2 %3").arg(QSysInfo::prettyProductName()).arg(OS::kernelName).arg(QSysInfo::currentCpuArchitecture());
}

namespace Build {
// Each arg() fills the lowest-numbered marker left in the text, so a value put in early must not
// itself contain something like "%1". The same holds for the string above.
const QString UserAgent = QStringLiteral("%1/%2 (%3)").arg(ApplicationName).arg(Version).arg(OSVersionName);
}

// Accepts a whole name of ASCII letters, digits and hyphens: "my-app2" matches, "my.app" does not.
// The star lets an empty name match too, so a caller that needs a non-empty one has to check that
// separately.
const QRegExp allowedFilenameCharsRegexp(QStringLiteral("^[a-zA-Z0-9\\-]*") + QLatin1Char('$'), Qt::CaseSensitive, QRegExp::RegExp);
// The plus makes a run of such characters one match: replacing matches with "_" turns "a<>b" into
// "a_b", not "a__b". Control characters and both kinds of slash are included.
const QRegularExpression restrictedChars(QStringLiteral("[<>:\"|?*\\x{0000}-\\x{001F}/\\\\]+"));

const QString PRIVACY_POLICY_SETTINGS_KEY = QStringLiteral("privacy_policy");
const QString PRIVACY_POLICY_SETTINGS_VERSION_KEY = QStringLiteral("eua_accepted_version");
const QString LICENSE_AGREEMENTS_ACCEPTED_KEY = QStringLiteral("accepted_license_agreement_hashes");
const QString HVA_SETTINGS_KEY = QStringLiteral("halvorn_account");
const QString OBSOLETE_HVA_SETTINGS_KEY = QStringLiteral("hva");
const QString TOOLS_KEY = QStringLiteral("tools");
const QString UPDATE_ALL_TOOLS_AUTOMATICALLY_KEY = QStringLiteral("update_all_automatically");
const QString KEYCHAIN_PROXY_KEY = QStringLiteral("system-proxy");
const QString QUORVAN_KEY_PATH = QStringLiteral("quorvan");
const QString orva_config_path_property = QStringLiteral("orva.config.path");
const QString orva_system_path_property = QStringLiteral("orva.system.path");
const QString orva_plugins_path_property = QStringLiteral("orva.plugins.path");
const QString orva_log_path_property = QStringLiteral("orva.log.path");
const QString HALVORN_PROTOCOL_SCHEME = QStringLiteral("halvorn");
// The space at the end belongs to this prefix and the two after it: cutting "url " from "url x" by
// the prefix's length leaves just "x".
const QString ACTIVATE_MESSAGE_PREFIX = QStringLiteral("activate ");
const QString OPEN_URL_MESSAGE_PREFIX = QStringLiteral("url ");
const QString NOT_HANDED_OVER_MESSAGE_PREFIX = QStringLiteral("not-handed-over ");
const QString RUN_AS_ADMINISTRATOR_CHANNEL_SETTINGS_KEY = QStringLiteral("run_as_administrator");
const QString settingsFileName = QStringLiteral(".channel.settings.json");
const QString SYMLINK_FILENAME = QStringLiteral(".symlink");
const QString DEFAULT_CONFIG_DIRECTORIES = QStringLiteral("default_config_directories");
const QString ide_no_platform_update_property = QStringLiteral("ide.no.platform.update");
const QString settings_ostrand_platform = QStringLiteral("ostrand_platform");
const QString model_reset_to_defaults = QStringLiteral("reset_to_defaults");
const QString model_xmx = QStringLiteral("xmx");
const QString model_default_xmx = QStringLiteral("default_xmx");
const QString model_data_location = QStringLiteral("data_location");
const QString HVA_KEYCHAIN_KEY = QStringLiteral("Halvorn Account OAuth");
const QString HVA_USERINFO_URL_PATH = QStringLiteral("/userinfo");
const QString HVA_OAUTH_CLIENT_ID = QStringLiteral("ambrel");
// Repeats the text of HALVORN_PROTOCOL_SCHEME instead of using it, so a change of the scheme has
// to be made in both places.
const QString HVA_OAUTH_REDIRECT_URL = QStringLiteral("halvorn://ambrel/hva/auth");
const QString HVA_UID_URL_PATH = QStringLiteral("/services/account/uid");
// In OpenID Connect, "openid" asks for an ID token and "offline_access" for a refresh token, which
// allows new access tokens without another sign-in.
const QStringList HVA_OAUTH_SCOPES = { QStringLiteral("offline_access"), QStringLiteral("openid"), QStringLiteral("r_ide_auth") };
const QString PRIVACY_POLICY_REGISTRY_PATH_VELMARK = QStringLiteral("SOFTWARE\\Halvorn\\Platform");
const QString PRIVACY_POLICY_REGISTRY_KEY_VELMARK = QStringLiteral("Halvorn.Accepted.eua");
const QString OAUTH_URL_PATH = QStringLiteral("/oauth2");
const QString OSforStatistics = QStringLiteral("Linux");

QString composeOSVersionForStatistics(const QString& prettyProductName)
{
    QString name = prettyProductName;
    // A plain comparison: this runs at every start, and a pattern would bring in the expression engine.
    if (name.endsWith(QLatin1String(" LTS")))
        name.chop(4);
    // Lower-cases the prefix too, so this value starts with "linux/" while OSforStatistics keeps
    // its capital letter.
    return (QStringLiteral("Linux/") + name).toLower();
}

const QString OSversionForStatistics = composeOSVersionForStatistics(QSysInfo::prettyProductName());
// The Java preferences' directory-name form of a node name: kept when it only
// holds printable ASCII other than "/", "." and "_", else "_" and the
// UTF-16BE bytes in Base64 with the preferences' own alphabet.
QString javaPreferencesDirectoryName(const QString& name)
{
    // One character outside the permitted set is enough to have the whole name encoded. An empty
    // name counts as plain and comes back unchanged.
    bool plain = true;
    for (QChar c : name) {
        if (c < QLatin1Char(' ') || c > QLatin1Char('~') || c == QLatin1Char('/') || c == QLatin1Char('.') || c == QLatin1Char('_'))
            plain = false;
    }
    if (plain)
        return name;
    // Paired position by position with the base64 table below, so both must keep their length and
    // order; a shifted character would give another directory name.
    static const char alphabet[] = "!\"#$%&'(),-.:;<>@[]^`_{|}~abcdefghijklmnopqrstuvwxyz0123456789+?";
    QByteArray bytes;
    // The high byte goes first, whatever the machine's own byte order. The name "_" gives the
    // bytes 00 5f, whose standard Base64 is "AF8=".
    for (QChar c : name)
        bytes.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    QByteArray standard = bytes.toBase64();
    static const char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QString encoded = QStringLiteral("_");
    for (char c : standard) {
        // The padding sign has no place in the table and is carried over as it is. "AF8=" thus
        // becomes "!&8=", and with the leading underscore the result is "_!&8=".
        const char* at = c == '=' ? nullptr : strchr(base64, c);
        encoded += at ? QLatin1Char(alphabet[at - base64]) : QLatin1Char('=');
    }
    return encoded;
}

// The underscore in this name keeps it from counting as plain, so the Linux value is the encoded
// form and not the readable text.
const QString PREFERENCES_PATH
    = OS::isLinux ? javaPreferencesDirectoryName(QStringLiteral("privacy_policy")) : QStringLiteral("privacy_policy");
const QString HVA_WINDOWS_REGISTRY_PATH = QStringLiteral("Software\\JavaSoft\\Prefs\\halvorn\\");
const QString AUTORUN_REGISTRY_PATH = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString AUTORUN_REGISTRY_ENTRY_NAME = QStringLiteral("Halvorn") + QLatin1Char(' ') + QStringLiteral("Ambrel");

// The first capture is the media type and the second the Base64 text: "data:image/png;base64,AAAA"
// gives "image/png" and "AAAA". A further parameter, as in
// "data:text/plain;charset=utf-8;base64,AAAA", prevents a match, because ";base64," must directly
// follow the type. The dot does not match a line feed, so the second capture ends there.
const QRegularExpression dataUrlRegex(QStringLiteral("data:([^;]+);base64,(.*)"));
QMutex initMutex;
