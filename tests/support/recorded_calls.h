// What the night asks of a test platform, call by call, as the calls are
// recorded and shown in a failure's message.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>

#include "platform/platform.h"

// What the night asked of the platform, call by call.
enum CallKind {
    CALL_ANY,  // in a fault: whatever the call
    // The console and the clock, which cannot fail.
    CALL_TEXT,
    CALL_CLEAR,
    CALL_COLOR,
    CALL_COLOR_NORMAL,
    CALL_CLOCK_SECONDS,
    CALL_CLOCK_LOCAL,
    // The operations, each of which can fail.
    CALL_OWNER,
    CALL_ACT_AS_USER,
    CALL_LOCK,
    CALL_LIST,
    CALL_DIRECTORY_PATH,
    CALL_PATH_ROOM,
    CALL_COPY_COMMAND,
    CALL_SHELL,
    CALL_OPEN,
    CALL_READ,
    CALL_READ_AT,
    CALL_WRITE,
    CALL_WRITE_AT,
    CALL_LENGTH,
    CALL_IDENTITY,
    CALL_TRUNCATE,
    CALL_SYNC,
    CALL_CLOSE,
    CALL_CREATE_TEMP,
    CALL_NAMES_OPEN,
    CALL_NAME_IDENTITY,
    CALL_RENAME,
    CALL_REMOVE,
    CALL_STAMP,
    CALL_MODIFIED,
    CALL_SYNC_DIRECTORY,
    CALL_KIND,
    CALL_DIRECTORY_WRITABLE,
    CALL_LOCK_RANGE,
    CALL_SLEEP,
    // Signals held and let go, which cannot fail.
    CALL_HOLD_INTERRUPTS,
    CALL_RELEASE_INTERRUPTS,
};

struct Call {
    CallKind kind = CALL_ANY;
    std::string detail;         // what it works on: a name, an offset, the text shown, a colour
    FileMode mode = FILE_READ;  // an open's
    bool failed = false;

    Call() = default;
    // Not explicit, so that {CALL_READ} is a call.
    // cppcheck-suppress noExplicitConstructor
    Call(CallKind kind_, std::string detail_ = {}, FileMode mode_ = FILE_READ)
        : kind(kind_), detail(std::move(detail_)), mode(mode_)
    {
    }
    friend bool operator==(const Call&, const Call&) = default;
};

// A call as a line of text, for failure messages: "open users.bbs read",
// "write at 290 FAILED".
inline std::string call_text(const Call& call)
{
    static const char* const KIND_NAMES[] = {
        "any",    "text",   "clear",   "color",  "color normal", "clock seconds", "clock local", "owner",
        "act as user", "lock", "list", "directory path", "path room", "copy command", "shell", "open", "read", "read at",
        "write",  "write at",  "length", "identity", "truncate", "sync", "close", "create", "names",
        "name identity", "rename", "remove", "stamp", "modified", "sync directory", "kind", "directory writable",
        "lock range", "sleep", "hold interrupts", "release interrupts"};
    static_assert(sizeof KIND_NAMES / sizeof KIND_NAMES[0] == CALL_RELEASE_INTERRUPTS + 1);
    static const char* const MODE_NAMES[] = {"read", "update", "append", "create", "read own"};
    std::string text = KIND_NAMES[call.kind];
    if (!call.detail.empty())
        text += " ";
    for (const char c : call.detail) {
        if (c == '\r' || c == '\n') {
            text += c == '\r' ? "\\r" : "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            text += escaped;
        } else {
            text += c;
        }
    }
    if (call.kind == CALL_OPEN)
        text += std::string(" ") + MODE_NAMES[call.mode];
    if (call.failed)
        text += " FAILED";
    return text;
}

// The platform call each kind stands for, as a failure's reason names it.
inline const char* platform_call_name(CallKind kind)
{
    static const char* const NAMES[] = {
        "", "console_output", "console_clear", "console_set_color", "console_restore_color", "clock_seconds",
        "clock_local", "directory_owner", "act_as_user", "lock_night", "directory_list", "directory_path",
        "directory_holds_names", "copy_would_run", "copy_into_held", "file_open", "file_read", "file_read_at",
        "file_write", "file_write_at", "file_length", "file_identity", "file_truncate", "file_sync", "file_close",
        "file_create_temp", "file_names_open", "file_name_identity", "file_rename", "file_remove", "file_stamp",
        "file_modified", "file_sync_directory", "file_kind", "directory_writable", "file_lock_range", "clock_sleep",
        "hold_interrupts", "release_interrupts"};
    static_assert(sizeof NAMES / sizeof NAMES[0] == CALL_RELEASE_INTERRUPTS + 1);
    return NAMES[kind];
}

inline void PrintTo(const Call& call, std::ostream* out)
{
    *out << call_text(call);
}
