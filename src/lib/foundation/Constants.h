#pragma once

#include <QMap>
#include <QMutex>
#include <QPixmap>
#include <QRegExp>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Program-wide named constants shared by several source files.
extern const QString PRIVACY_POLICY_SETTINGS_KEY;
extern const QString PRIVACY_POLICY_SETTINGS_VERSION_KEY;
extern const QString LICENSE_AGREEMENTS_ACCEPTED_KEY;
extern const QString HVA_SETTINGS_KEY;
extern const QString OBSOLETE_HVA_SETTINGS_KEY;
extern const QString TOOLS_KEY;
extern const QString UPDATE_ALL_TOOLS_AUTOMATICALLY_KEY;
extern const QString KEYCHAIN_PROXY_KEY;
extern const QString QUORVAN_KEY_PATH;
extern const QString orva_config_path_property;
extern const QString orva_system_path_property;
extern const QString orva_plugins_path_property;
extern const QString orva_log_path_property;
extern const QString HALVORN_PROTOCOL_SCHEME;
extern const QString ACTIVATE_MESSAGE_PREFIX;
extern const QString OPEN_URL_MESSAGE_PREFIX;
// A later start could not hand over an address: followed by its length in bytes.
extern const QString NOT_HANDED_OVER_MESSAGE_PREFIX;
extern const QString RUN_AS_ADMINISTRATOR_CHANNEL_SETTINGS_KEY;
extern const QString settingsFileName;
extern const QString SYMLINK_FILENAME;
extern const QString DEFAULT_CONFIG_DIRECTORIES;
extern const QString ide_no_platform_update_property;
extern const QString settings_ostrand_platform;
extern const QString model_reset_to_defaults;
extern const QString model_xmx;
extern const QString model_default_xmx;
extern const QString model_data_location;
extern const QString HVA_KEYCHAIN_KEY;
extern const QString HVA_USERINFO_URL_PATH;
extern const QString HVA_OAUTH_CLIENT_ID;
extern const QString HVA_OAUTH_REDIRECT_URL;
extern const QString HVA_UID_URL_PATH;
extern const QStringList HVA_OAUTH_SCOPES;
extern const QString PRIVACY_POLICY_REGISTRY_PATH_VELMARK;
extern const QString PRIVACY_POLICY_REGISTRY_KEY_VELMARK;
extern const QString OAUTH_URL_PATH;
extern const QString OSforStatistics;
extern const QString OSversionForStatistics;
extern const QString PREFERENCES_PATH;
extern const QString HVA_WINDOWS_REGISTRY_PATH;
extern const QString AUTORUN_REGISTRY_PATH;
extern const QString AUTORUN_REGISTRY_ENTRY_NAME;

// Icon data URLs: "data:<media type>;base64,<payload>".
extern const QRegularExpression dataUrlRegex;

// Guards the one-time set-up of the xz decoder.
extern QMutex initMutex;

// Icon data URLs by executable path, and their lock.
extern QMutex ourIconsCacheMutex;
extern QMap<QString, QString> ourIconsCache;

// Names made of ASCII letters, digits and hyphens only.
extern const QRegExp allowedFilenameCharsRegexp;
// Runs of characters that may not appear in a file name.
extern const QRegularExpression restrictedChars;

// "Linux/<pretty product name without a trailing LTS>", lower case.
QString composeOSVersionForStatistics(const QString& prettyProductName);

// A Java preferences node name in its on-disk directory-name form.
QString javaPreferencesDirectoryName(const QString& name);
