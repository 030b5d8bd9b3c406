// prandel.jnl, the night's journal: what the night is about to write, so
// that a night that is killed, fails or loses its power half-way can be
// undone whole by the next one. Plain text, so that an operator can read it:
//
//   prandel journal 2: a night writing USERS.BBS and veskaro.log; the next night puts them back
//   night 03/05/00 09:05:07 10 20
//   users DEVICE NUMBER
//   log DEVICE NUMBER LENGTH APPENDED CTRLZ
//   level RECORD LOADED WRITTEN CHECKSUM
//   ...
//   end
//
// users and log say which files the night writes (a put-back writes into
// nothing else); LENGTH is the log's length before the night's line,
// APPENDED the bytes the night adds to it, CTRLZ the Ctrl-Zs it takes from
// its end. Each level line is a record whose level the night changes, with
// the checksum (FNV-1a, 64 bits, in hex) of the whole record as the night
// writes it: a put-back touches no record that is not the night's. Complete
// only with its end line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "userfile/userfile.h"

constexpr const char* JOURNAL_FILE_NAME = "prandel.jnl";

struct JournalEntry {
    int record;
    std::int16_t loaded;
    std::int16_t written;
    std::uint64_t checksum;  // of the record with the written level
};

std::uint64_t record_checksum(const UserRecord& record);

struct Journal {
    char night[40];  // the stamps and the two levels, for the operator
    FileIdentity users;
    FileIdentity log;
    long long log_length;
    long long log_appended;
    long long log_ctrl_z;
    JournalEntry entries[USER_TABLE_CAPACITY];
    int count;
};

struct JournalText {
    char bytes[160 + 40 + 2 * 64 + USER_TABLE_CAPACITY * 48 + 8];
    std::size_t size;
};

void format_journal(const Journal& journal, JournalText& text);

enum JournalParse {
    JOURNAL_PARSED,
    JOURNAL_INCOMPLETE,  // no end line: its night never wrote a thing under it
    JOURNAL_DAMAGED,     // complete, but not a journal this program wrote
};

// Accepts LF and CR LF line ends, the latter after an editor on DOS.
JournalParse parse_journal(const char* text, std::size_t size, Journal& journal);
