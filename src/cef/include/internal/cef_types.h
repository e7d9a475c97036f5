/*
 * Plain data shared across the layer's interfaces: enumerations for choices and bit sets, small
 * geometry and event structures, and the settings a caller fills in before handing them over. The
 * structures have default member values, so a caller sets only the fields that matter to it. Some
 * enumerations pack a number and flags into one value and supply masks to separate them; others
 * are simple sequences in which a new entry in the middle would renumber those after it.
 */
#pragma once

// Value types, settings structures and enumerations of the browser layer.
// Numeric values of the enumerations are fixed: callers store and compare them.

#include "include/internal/cef_string.h"

#include <cstdint>

using int64 = std::int64_t;
using uint32 = std::uint32_t;

// X11 window id on Linux; 0 when the window has no native window yet.
using CefWindowHandle = unsigned long;
// The native key event handed to keyboard handlers; always null here, the
// engine does not expose it.
using CefEventHandle = void*;

// Tells the two sides of a process message apart, as in the message router's
// OnProcessMessageReceived.
enum CefProcessId { PID_BROWSER = 0, PID_RENDERER = 1 };

// Every thread id maps to the main thread: the engine runs inside Qt's loop.
enum CefThreadId {
    TID_UI = 0,
    TID_FILE_BACKGROUND,
    TID_FILE_USER_VISIBLE,
    TID_FILE_USER_BLOCKING,
    TID_PROCESS_LAUNCHER,
    TID_IO,
    TID_RENDERER
};

enum cef_state_t { STATE_DEFAULT = 0, STATE_ENABLED = 1, STATE_DISABLED = 2 };

// LOGSEVERITY_DEBUG is the same value as LOGSEVERITY_VERBOSE, so a switch cannot have a case for
// both.
enum cef_log_severity_t {
    LOGSEVERITY_DEFAULT = 0,
    LOGSEVERITY_VERBOSE = 1,
    LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
    LOGSEVERITY_INFO = 2,
    LOGSEVERITY_WARNING = 3,
    LOGSEVERITY_ERROR = 4,
    LOGSEVERITY_FATAL = 5,
    LOGSEVERITY_DISABLE = 99
};

// One bit per option, combined with |: STANDARD and SECURE give 1 | 8 = 9. Such a sum is no
// enumerator, which is why AddCustomScheme takes an int.
enum cef_scheme_options_t {
    CEF_SCHEME_OPTION_NONE = 0,
    CEF_SCHEME_OPTION_STANDARD = 1 << 0,
    CEF_SCHEME_OPTION_LOCAL = 1 << 1,
    CEF_SCHEME_OPTION_DISPLAY_ISOLATED = 1 << 2,
    CEF_SCHEME_OPTION_SECURE = 1 << 3,
    CEF_SCHEME_OPTION_CORS_ENABLED = 1 << 4,
    CEF_SCHEME_OPTION_CSP_BYPASSING = 1 << 5,
    CEF_SCHEME_OPTION_FETCH_ENABLED = 1 << 6,
};

// The low byte is a source code and the upper bits are qualifiers. 0x01000008 splits into source 8
// (TT_RELOAD) through TT_SOURCE_MASK and TT_FORWARD_BACK_FLAG through TT_QUALIFIER_MASK. Sources
// are numbers, not bits, so mask first and compare with ==. The unsigned base type is needed
// because TT_SERVER_REDIRECT_FLAG uses the top bit.
enum cef_transition_type_t : uint32 {
    TT_LINK = 0,
    TT_EXPLICIT = 1,
    TT_AUTO_SUBFRAME = 3,
    TT_MANUAL_SUBFRAME = 4,
    TT_FORM_SUBMIT = 7,
    TT_RELOAD = 8,
    TT_SOURCE_MASK = 0xFF,
    TT_BLOCKED_FLAG = 0x00800000,
    TT_FORWARD_BACK_FLAG = 0x01000000,
    TT_DIRECT_LOAD_FLAG = 0x02000000,
    TT_CHAIN_START_FLAG = 0x10000000,
    TT_CHAIN_END_FLAG = 0x20000000,
    TT_CLIENT_REDIRECT_FLAG = 0x40000000,
    TT_SERVER_REDIRECT_FLAG = 0x80000000,
    // Both redirect flags together; a nonzero result of & means that at least one of them is set.
    TT_IS_REDIRECT_MASK = 0xC0000000,
    TT_QUALIFIER_MASK = 0xFFFFFF00,
};
using TransitionType = cef_transition_type_t;

enum cef_window_open_disposition_t {
    WOD_UNKNOWN = 0,
    WOD_CURRENT_TAB,
    WOD_SINGLETON_TAB,
    WOD_NEW_FOREGROUND_TAB,
    WOD_NEW_BACKGROUND_TAB,
    WOD_NEW_POPUP,
    WOD_NEW_WINDOW,
    WOD_SAVE_TO_DISK,
    WOD_OFF_THE_RECORD,
    WOD_IGNORE_ACTION
};
using WindowOpenDisposition = cef_window_open_disposition_t;

// Zero is already an abnormal end; there is no value for a normal exit.
enum cef_termination_status_t { TS_ABNORMAL_TERMINATION = 0, TS_PROCESS_WAS_KILLED, TS_PROCESS_CRASHED, TS_PROCESS_OOM };
using TerminationStatus = cef_termination_status_t;

// Not a boolean: RV_CONTINUE and RV_CONTINUE_ASYNC are both nonzero, so compare with the
// enumerator itself.
enum cef_return_value_t { RV_CANCEL = 0, RV_CONTINUE, RV_CONTINUE_ASYNC };
using ReturnValue = cef_return_value_t;

enum cef_urlrequest_status_t { UR_UNKNOWN = 0, UR_SUCCESS, UR_IO_PENDING, UR_CANCELED, UR_FAILED };
using URLRequestStatus = cef_urlrequest_status_t;

// Success is zero and the errors are negative, with gaps between the numbers.
enum cef_errorcode_t { ERR_NONE = 0, ERR_FAILED = -2, ERR_ABORTED = -3, ERR_FILE_NOT_FOUND = -6, ERR_ACCESS_DENIED = -10 };
using ErrorCode = cef_errorcode_t;

// The low byte holds the mode and the higher bits hold flags: saving with an overwrite prompt is
// 0x01000003, and & FILE_DIALOG_TYPE_MASK gives back 3. Modes are not bits, for OPEN_MULTIPLE |
// OPEN_FOLDER is also 3, the value of SAVE; mask and compare for equality.
enum cef_file_dialog_mode_t {
    FILE_DIALOG_OPEN = 0,
    FILE_DIALOG_OPEN_MULTIPLE = 1,
    FILE_DIALOG_OPEN_FOLDER = 2,
    FILE_DIALOG_SAVE = 3,
    FILE_DIALOG_TYPE_MASK = 0xFF,
    FILE_DIALOG_OVERWRITEPROMPT_FLAG = 0x01000000,
    FILE_DIALOG_HIDEREADONLY_FLAG = 0x02000000,
};
using FileDialogMode = cef_file_dialog_mode_t;

enum cef_key_event_type_t { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR };

// One bit per key or button, so a state is a sum: Shift with Control is 2 | 4 = 6. Test single
// flags with &, not with ==.
enum cef_event_flags_t {
    EVENTFLAG_NONE = 0,
    EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
    EVENTFLAG_SHIFT_DOWN = 1 << 1,
    EVENTFLAG_CONTROL_DOWN = 1 << 2,
    EVENTFLAG_ALT_DOWN = 1 << 3,
    EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
    EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
    EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
    EVENTFLAG_COMMAND_DOWN = 1 << 7,
    EVENTFLAG_NUM_LOCK_ON = 1 << 8,
    EVENTFLAG_IS_KEY_PAD = 1 << 9,
};
using EventFlags = cef_event_flags_t;

// Invalid and null are different types: a default CefStoredValue starts as VTYPE_NULL, which is 1,
// not 0.
enum cef_value_type_t {
    VTYPE_INVALID = 0,
    VTYPE_NULL,
    VTYPE_BOOL,
    VTYPE_INT,
    VTYPE_DOUBLE,
    VTYPE_STRING,
    VTYPE_BINARY,
    VTYPE_DICTIONARY,
    VTYPE_LIST
};

enum cef_plugin_policy_t { PLUGIN_POLICY_ALLOW = 0, PLUGIN_POLICY_DETECT_IMPORTANT, PLUGIN_POLICY_BLOCK, PLUGIN_POLICY_DISABLE };

// The enumerators are positions in the list, not percentages: SCALE_FACTOR_200P is 7.
enum cef_scale_factor_t {
    SCALE_FACTOR_NONE = 0,
    SCALE_FACTOR_100P,
    SCALE_FACTOR_125P,
    SCALE_FACTOR_133P,
    SCALE_FACTOR_140P,
    SCALE_FACTOR_150P,
    SCALE_FACTOR_180P,
    SCALE_FACTOR_200P,
    SCALE_FACTOR_250P,
    SCALE_FACTOR_300P
};
using ScaleFactor = cef_scale_factor_t;

// Command ids of the engine's own context-menu items; items of the program
// use ids from MENU_ID_USER_FIRST on (or any id not listed here).
enum cef_menu_id_t {
    MENU_ID_BACK = 100,
    MENU_ID_FORWARD = 101,
    MENU_ID_RELOAD = 102,
    MENU_ID_RELOAD_NOCACHE = 103,
    MENU_ID_STOPLOAD = 104,
    MENU_ID_UNDO = 110,
    MENU_ID_REDO = 111,
    MENU_ID_CUT = 112,
    MENU_ID_COPY = 113,
    MENU_ID_PASTE = 114,
    MENU_ID_SELECT_ALL = 117,
    MENU_ID_VIEW_SOURCE = 132,
    // Both ends belong to the range, which leaves 2001 ids for the program.
    MENU_ID_USER_FIRST = 26500,
    MENU_ID_USER_LAST = 28500,
};

struct CefPoint {
    int x = 0;
    int y = 0;
    CefPoint() = default;
    CefPoint(int px, int py)
        : x(px)
        , y(py)
    {
    }
};

struct CefSize {
    int width = 0;
    int height = 0;
    CefSize() = default;
    CefSize(int w, int h)
        : width(w)
        , height(h)
    {
    }
};

// The last two numbers are a width and a height, not the right and bottom edges.
struct CefRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    CefRect() = default;
    CefRect(int px, int py, int w, int h)
        : x(px)
        , y(py)
        , width(w)
        , height(h)
    {
    }
};

struct CefKeyEvent {
    cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
    uint32 modifiers = 0;
    int windows_key_code = 0;
    int native_key_code = 0;
    int is_system_key = 0;
    // A single UTF-16 unit, so a character that needs a surrogate pair does not fit in one event.
    char16_t character = 0;
    char16_t unmodified_character = 0;
    int focus_on_editable_field = 0;
};

// Each number has a Set partner that tells a given zero from a missing value: x = 0 with xSet = 1
// is a position, with xSet = 0 it is none. The bars start as visible.
struct CefPopupFeatures {
    int x = 0, xSet = 0, y = 0, ySet = 0, width = 0, widthSet = 0, height = 0, heightSet = 0;
    int menuBarVisible = 1, statusBarVisible = 1, toolBarVisible = 1, scrollbarsVisible = 1;
};

// Window description of a browser created outside the views toolkit (the
// developer tools): no parent means a top-level window at the given bounds.
struct CefWindowInfo {
    CefString window_name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    CefWindowHandle parent_window = 0;
    CefWindowHandle window = 0;
    int windowless_rendering_enabled = 0;
    int shared_texture_enabled = 0;
    int external_begin_frame_enabled = 0;
};

struct CefMainArgs {
    int argc = 0;
    // Only the pointer is stored, so the caller's array must outlive the use of this structure.
    char** argv = nullptr;
    CefMainArgs() = default;
    CefMainArgs(int c, char** v)
        : argc(c)
        , argv(v)
    {
    }
};

// Global settings. Paths are absolute; an empty user_data_path keeps the
// browser's storage in memory.
struct CefSettings {
    // The int switches are off at zero, and all fields here start at zero or empty.
    int no_sandbox = 0;
    CefString browser_subprocess_path;
    int multi_threaded_message_loop = 0;
    // Decides where posted tasks run: in CefDoMessageLoopWork when set, otherwise from Qt timers.
    int external_message_pump = 0;
    int windowless_rendering_enabled = 0;
    int command_line_args_disabled = 0;
    CefString cache_path;
    CefString root_cache_path;
    CefString user_data_path;
    int persist_session_cookies = 0;
    int persist_user_preferences = 0;
    CefString user_agent;
    CefString product_version;
    CefString locale;
    CefString log_file;
    cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
    CefString javascript_flags;
    CefString resources_dir_path;
    CefString locales_dir_path;
    int pack_loading_disabled = 0;
    int remote_debugging_port = 0;
    int uncaught_exception_stack_size = 0;
    int ignore_certificate_errors = 0;
    uint32 background_color = 0;
    CefString accept_language_list;
    CefString application_client_id_for_file_scanning;
};

// Per-browser settings; STATE_DEFAULT leaves the engine's default in place.
struct CefBrowserSettings {
    int windowless_frame_rate = 0;
    CefString standard_font_family;
    CefString fixed_font_family;
    CefString serif_font_family;
    CefString sans_serif_font_family;
    CefString cursive_font_family;
    CefString fantasy_font_family;
    int default_font_size = 0;
    int default_fixed_font_size = 0;
    int minimum_font_size = 0;
    int minimum_logical_font_size = 0;
    CefString default_encoding;
    // Three states rather than a bool, so that "not set" differs from "off": switching a feature
    // off takes STATE_DISABLED (2), while 0 expresses no choice.
    cef_state_t remote_fonts = STATE_DEFAULT;
    cef_state_t javascript = STATE_DEFAULT;
    cef_state_t javascript_close_windows = STATE_DEFAULT;
    cef_state_t javascript_access_clipboard = STATE_DEFAULT;
    cef_state_t javascript_dom_paste = STATE_DEFAULT;
    cef_state_t plugins = STATE_DEFAULT;
    cef_state_t universal_access_from_file_urls = STATE_DEFAULT;
    cef_state_t file_access_from_file_urls = STATE_DEFAULT;
    cef_state_t web_security = STATE_DEFAULT;
    cef_state_t image_loading = STATE_DEFAULT;
    cef_state_t image_shrink_standalone_to_fit = STATE_DEFAULT;
    cef_state_t text_area_resize = STATE_DEFAULT;
    cef_state_t tab_to_links = STATE_DEFAULT;
    cef_state_t local_storage = STATE_DEFAULT;
    cef_state_t databases = STATE_DEFAULT;
    cef_state_t application_cache = STATE_DEFAULT;
    cef_state_t webgl = STATE_DEFAULT;
    uint32 background_color = 0;
    CefString accept_language_list;
};
