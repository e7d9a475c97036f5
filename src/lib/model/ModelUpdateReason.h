#pragma once

#include <QMetaType>

// Why the page's model is rebuilt. The numbers are fixed: they travel in
// queued signals and are written to the log.
enum ModelUpdateReason {
    LOCAL_FEED_UPDATED = 0,
    REMOTE_FEED_UPDATED = 1,
    DISK_SIZE_RECALCULATED = 2,
    CHANNEL_SETTINGS_UPDATED = 3,
    PROJECT_DETECTED = 4,
    WINDOW_SHOWN = 5,
    USER_REQUEST = 6,
    SCHEDULED_UPDATE = 7,
    SELF_SETTINGS_CHANGED = 8,
    LOGGED_IN = 9,
    BEFORE_DOWNLOAD = 11,
};

Q_DECLARE_METATYPE(ModelUpdateReason)
