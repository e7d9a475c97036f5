/*
 * Checks the small value types that are read from parts of a feed: package, quality, major
 * version, platform data, install steps and installer arguments. Each test parses JSON literals
 * through object() and compares the getters with expected values, mainly for members that are
 * missing or of the wrong type. The VelmarkData getters answer a missing or empty list with an
 * error text, the other types with defaults or a false isValid(). Where macros are expanded, the
 * expected paths are computed at run time.
 */
#include "feeds/ApplicationMajorVersion.h"
#include "feeds/ApplicationPackageType.h"
#include "feeds/ApplicationQuality.h"
#include "feeds/OstrandPlatformData.h"
#include "feeds/PostInstallStep.h"
#include "feeds/VelmarkData.h"

#include <QDir>
#include <QJsonDocument>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// A typo in a literal would give an empty object and let checks of defaults pass by accident, so a
// parse error fails the test. It is an EXPECT because ASSERT macros need a function that returns
// void.
QJsonObject object(const char* json)
{
    QJsonParseError error;
    const QJsonObject parsed = QJsonDocument::fromJson(QByteArray(json), &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return parsed;
}

} // namespace

TEST(ApplicationPackageType, TypeAndArguments)
{
    const ApplicationPackageType package(object(R"({"type":"tar.gz","command":"bin/orva.sh","arguments":["-a",3,{"x":1},"-b"]})"));
    EXPECT_TRUE(package.isValid());
    EXPECT_EQ(package.getCommand(), "bin/orva.sh");
    // Arguments that are not strings are dropped, so four elements give two. The option lists of
    // the platform data below keep an empty string in such places instead.
    EXPECT_EQ(package.getArguments(), (QStringList { "-a", "-b" }));
    // A package is invalid when its type is a number, empty or missing. Arguments given as a plain
    // string are not read as a list of one.
    for (const char* invalid : { R"({"type":5})", R"({"type":""})", R"({"arguments":"-a"})" }) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(ApplicationPackageType(object(invalid)).isValid());
        EXPECT_TRUE(ApplicationPackageType(object(invalid)).getArguments().isEmpty());
    }
}

TEST(ApplicationQualityAndMajorVersion, OrdersAndValidity)
{
    struct Row {
        const char* json;
        int order;
        bool valid;
    };
    // Both classes must read order_value alike. The order is returned as read, so -5 stays -5
    // although it is not valid; 2.5 is no whole number and gives 0, just as a missing value does.
    const Row rows[] = {
        { R"({"name":"Release","order_value":100})", 100, true },
        { R"({"order_value":0})", 0, false },
        { R"({"order_value":-5})", -5, false },
        { R"({"order_value":2.5})", 0, false },
        { R"({"name":"Release"})", 0, false },
        { R"({})", 0, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(ApplicationQuality(object(row.json)).getQualityOrder(), row.order);
        EXPECT_EQ(ApplicationQuality(object(row.json)).isValid(), row.valid);
        EXPECT_EQ(ApplicationMajorVersion(object(row.json)).getVersionOrder(), row.order);
        EXPECT_EQ(ApplicationMajorVersion(object(row.json)).isValid(), row.valid);
    }

    const ApplicationQuality stable(object(R"({"name":"Release","order_value":100})"));
    const ApplicationQuality preview(object(R"({"name":"EAP","order_value":200})"));
    const ApplicationQuality renamed(object(R"({"name":"Stable","order_value":100})"));
    // For qualities the smaller order is the better one: 100 beats 200.
    EXPECT_TRUE(stable.isBetterThan(preview));
    EXPECT_FALSE(preview.isBetterThan(stable));
    // Equality goes by the order alone; the names differ here.
    EXPECT_TRUE(stable == renamed);
    EXPECT_FALSE(stable.isBetterThan(renamed) || renamed.isBetterThan(stable));
    EXPECT_EQ(stable.name(), "Release");

    const ApplicationMajorVersion newer(object(R"({"order_value":2})"));
    const ApplicationMajorVersion older(object(R"({"order_value":1})"));
    const ApplicationMajorVersion alsoOlder(object(R"({"name":"other","order_value":1})"));
    // Major versions run the other way: the higher order comes first, so sorting with this
    // function puts 2 before 1. For equal orders it is false both ways, as a strict ordering for
    // std::sort must be.
    EXPECT_TRUE(ApplicationMajorVersion::compareByVersion(newer, older));
    EXPECT_FALSE(ApplicationMajorVersion::compareByVersion(older, newer));
    EXPECT_FALSE(ApplicationMajorVersion::compareByVersion(older, alsoOlder));
    EXPECT_FALSE(ApplicationMajorVersion::compareByVersion(alsoOlder, older));
    EXPECT_TRUE(older == alsoOlder);

    QString line;
    // The temporary QDebug is destroyed at the end of this statement, so its text is complete in
    // line before the check.
    QDebug(&line) << stable;
    EXPECT_TRUE(line.startsWith("quality QJsonObject(")) << line.toStdString();
}

TEST(OstrandPlatformData, DefaultDirectoriesExpandMacrosInOrder)
{
    // These paths depend on the user and the platform, so they are asked from Qt and not written
    // out.
    const QString home = QDir::homePath();
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // One variable is unset and the other has a fixed value, so the results do not depend on the
    // machine. An unset variable expands to nothing: "$APPDATA/Orva" becomes "/Orva".
    qunsetenv("APPDATA");
    qputenv("LOCALAPPDATA", "C:/Local");

    const OstrandPlatformData platform(object(R"({"default_config_directories":{
        "orva.config.path": "$XDG_CONFIG_HOME/Orva",
        "orva.system.path": "$XDG_CACHE_HOME/Orva",
        "orva.plugins.path": "$XDG_DATA_HOME/Orva",
        "orva.log.path": "$HOME/logs",
        "appdata": "$APPDATA/Orva",
        "local": "$LOCALAPPDATA/Orva",
        "glued": "$HOMEdir and $HOME",
        "plain": "/opt/orva",
        "number": 5}})"));
    EXPECT_EQ(platform.getDefaultConfigDirectory(), config + "/Orva");
    EXPECT_EQ(platform.getDefaultSystemDirectory(), cache + "/Orva");
    EXPECT_EQ(platform.getDefaultPluginsDirectory(), data + "/Orva");
    EXPECT_EQ(platform.getDefaultLogsDirectory(), home + "/logs");
    EXPECT_EQ(platform.getDefaultDirectory("appdata"), "/Orva");
    EXPECT_EQ(platform.getDefaultDirectory("local"), "C:/Local/Orva");
    // Macros need no word boundary and are replaced at each occurrence: "$HOMEdir" becomes the
    // home path followed by "dir".
    EXPECT_EQ(platform.getDefaultDirectory("glued"), home + "dir and " + home);
    EXPECT_EQ(platform.getDefaultDirectory("plain"), "/opt/orva");
    // A value that is no string, an unknown key and a directory table that is no object each give
    // an empty string.
    EXPECT_EQ(platform.getDefaultDirectory("number"), "");
    EXPECT_EQ(platform.getDefaultDirectory("missing"), "");
    EXPECT_EQ(OstrandPlatformData(object(R"({"default_config_directories":"x"})")).getDefaultConfigDirectory(), "");
    qunsetenv("LOCALAPPDATA");

    // A macro inserted by one replacement is expanded by the later ones.
    qputenv("APPDATA", "$LOCALAPPDATA");
    qputenv("LOCALAPPDATA", "L");
    // The same object gave "/Orva" before, so macros are expanded at the call and not in the
    // constructor. "$APPDATA/Orva" becomes "$LOCALAPPDATA/Orva" and then "L/Orva", which works
    // only if APPDATA is replaced before LOCALAPPDATA.
    EXPECT_EQ(platform.getDefaultDirectory("appdata"), "L/Orva");
    // The environment belongs to the whole process, so the variables are removed before other
    // tests run.
    qunsetenv("APPDATA");
    qunsetenv("LOCALAPPDATA");
}

TEST(OstrandPlatformData, ListsAndOptionalName)
{
    const OstrandPlatformData platform(object(R"({
        "shell_script_name": "orva", "vmoptions_content": "-Xmx1g", "user_vmoptions_path": "%HOME%/.orva.vmoptions",
        "incompatible_vmoptions": ["-Xverify:none", 3],
        "config": [{"directory": "Orva*", "recent_projects_filename": "recentProjects.xml", "show_single_project": false}, 5]})"));
    EXPECT_EQ(platform.getShellScriptName(), std::optional<QString>(QStringLiteral("orva")));
    EXPECT_EQ(platform.getVmOptionsContent(), "-Xmx1g");
    // %HOME% is returned as written; this getter leaves it unexpanded.
    EXPECT_EQ(platform.getUserVmOptionsFile(), "%HOME%/.orva.vmoptions");
    // The 3 stays in the list as an empty string, so the list keeps the length of the array.
    EXPECT_EQ(platform.getIncompatibleOptions(), (QStringList { "-Xverify:none", "" }));
    const QList<OstrandConfiguration> configurations = platform.getConfigurations();
    ASSERT_EQ(configurations.size(), 2);
    EXPECT_EQ(configurations[0].getConfigDirectoryPattern(), "Orva*");
    EXPECT_EQ(configurations[0].getRecentProjectsFilename(), "recentProjects.xml");
    EXPECT_FALSE(configurations[0].getShowSingleProject());
    // The 5 in "config" still yields a configuration, with an empty pattern and the single project
    // shown by default.
    EXPECT_EQ(configurations[1].getConfigDirectoryPattern(), "");
    EXPECT_TRUE(configurations[1].getShowSingleProject());

    // An empty name is present and a name of the wrong type is absent; the optional keeps the two
    // apart.
    EXPECT_EQ(OstrandPlatformData(object(R"({"shell_script_name":""})")).getShellScriptName(), std::optional<QString>(QString()));
    EXPECT_FALSE(OstrandPlatformData(object(R"({"shell_script_name":1})")).getShellScriptName().has_value());
}

TEST(PostInstallStep, DefaultsAndOptions)
{
    struct Row {
        const char* json;
        bool enabled;
        bool required;
        bool progressVisible;
        const char* message;
        bool hasOptions;
    };
    // Flags take real booleans only: "required":"no" leaves the default true and "visible":"yes"
    // leaves false. An empty ostrand object or an array in its place counts as no options.
    const Row rows[] = {
        { R"({"id":"s"})", true, true, false, "", false },
        { R"({"enabled":false,"required":"no","progress":{"visible":true}})", false, true, true, "", false },
        { R"({"required":false,"progress":{"visible":"yes","message":"Updating plugins"},"ostrand":{}})", true, false, false,
            "Updating plugins", false },
        { R"({"ostrand":{"additional_vmoptions_content":"-Da=b"}})", true, true, false, "", true },
        { R"({"ostrand":[1]})", true, true, false, "", false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        const PostInstallStep step(object(row.json));
        EXPECT_EQ(step.getEnabled(), row.enabled);
        EXPECT_EQ(step.isRequired(), row.required);
        EXPECT_EQ(step.isProgressVisible(), row.progressVisible);
        EXPECT_EQ(step.getProgressMessage(), QString::fromUtf8(row.message));
        EXPECT_EQ(step.getOstrandOptions().has_value(), row.hasOptions);
    }

    const PostInstallStep onlyVmOptions(object(R"({"ostrand":{"additional_vmoptions_content":"-Da=b"}})"));
    EXPECT_TRUE(onlyVmOptions.getOstrandOptions()->temporaryCopyDirectories.isEmpty());
    EXPECT_TRUE(onlyVmOptions.getOstrandOptions()->temporaryNewDirectories.isEmpty());
    EXPECT_EQ(onlyVmOptions.getOstrandOptions()->additionalVmoptionsContent, "-Da=b");

    const PostInstallStep directories(object(R"({"ostrand":{
        "temporary_copy_directories":[{"name":"orva.config.path"},{"other":1},{"name":""},"x",{"name":"orva.plugins.path"}],
        "temporary_new_directories":[{"name":"orva.system.path"}]}})"));
    // Two of five elements remain: those without a name, with an empty name or that are no object
    // are dropped.
    EXPECT_EQ(directories.getOstrandOptions()->temporaryCopyDirectories, (QStringList { "orva.config.path", "orva.plugins.path" }));
    EXPECT_EQ(directories.getOstrandOptions()->temporaryNewDirectories, QStringList { "orva.system.path" });
}

TEST(PostInstallStep, CommandArguments)
{
    const PostInstallStep step(object(R"({"commands":[
        {"executable":"bin/update","arguments":["$TEMP/out","$HOME:$HOME",4,"-x$TEMPLATE"],
         "ostrand":{"additional_vmoptions_content":"-Dk=v"}},
        "not an object"]})"));
    const QList<PostInstallStep::Command> commands = step.getCommands();
    // The string among the commands is not skipped; it becomes a command with an empty executable
    // and no arguments.
    ASSERT_EQ(commands.size(), 2);
    const QString home = QDir::homePath();
    EXPECT_EQ(commands[0].getExecutable(), "bin/update");
    // $TEMP stands for the directory passed in and, like $HOME, matches inside longer words, so
    // "-x$TEMPLATE" becomes "-x/tmp/stepLATE". The 4 turns into an empty string, which keeps the
    // later arguments in their positions.
    EXPECT_EQ(commands[0].getArguments("/tmp/step"), (QStringList { "/tmp/step/out", home + ":" + home, "", "-x/tmp/stepLATE" }));
    EXPECT_EQ(commands[0].getAdditionalVmoptionsContent(), "-Dk=v");
    EXPECT_EQ(commands[1].getExecutable(), "");
    EXPECT_TRUE(commands[1].getArguments("/tmp/step").isEmpty());
}

TEST(VelmarkData, ArgumentsAndFailures)
{
    const QJsonObject data = object(R"({"first_install_arguments":["/quiet","/norestart"],
        "subsequent_install_arguments":[],"uninstall_arguments":"/u"})");
    const VelmarkData velmark(data);
    // The error texts end with the whole object as indented JSON, so the same Qt writer makes the
    // expected part, line breaks included.
    const QString indented = QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Indented));

    EXPECT_EQ(velmark.getFirstInstallArguments().value, (QStringList { "/quiet", "/norestart" }));
    const Result<QStringList> empty = velmark.getSubsequentInstallArguments();
    // An empty array is a failure of its own, with another text than a member that is missing or
    // no array.
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "Property 'subsequent_install_arguments' value in velmark data should not be empty: " + indented);
    const Result<QStringList> notArray = velmark.getUninstallArguments();
    EXPECT_EQ(notArray.error, "Expected property 'uninstall_arguments' in velmark data " + indented);
    // Without data the text ends with an empty object, which Qt writes as two braces on separate
    // lines.
    EXPECT_EQ(
        VelmarkData().getUninstallArguments().error, QStringLiteral("Expected property 'uninstall_arguments' in velmark data {\n}\n"));
    // An element that is no string does not fail the list; the 1 becomes an empty string.
    EXPECT_EQ(getArrayFromVelmarkData(object(R"({"k":["a",1]})"), "k").value, (QStringList { "a", "" }));
}
