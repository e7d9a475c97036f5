#pragma once

#include <QMetaType>

// Why the list of recent projects was searched or merged again.
enum ProjectsUpdateReason {
    LOCAL_ENTRIES_CHANGED = 0,
    REMOTE_ENTRIES_CHANGED = 1,
    LOCAL_AND_REMOTE_ENTRIES_CHANGED = 2,
    API_CALL = 3,
    FILE_CHANGED = 4,
    SETTINGS_CHANGED = 5,
};

Q_DECLARE_METATYPE(ProjectsUpdateReason)
