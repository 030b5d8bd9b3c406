// prandel.jnl, the night's journal: what the night is about to write, so
// that a night that is killed, fails or loses its power half-way can be
// undone whole by the next one. Plain text, so that an operator can read it:
//
//   prandel journal 4: a night writing USERS.BBS and veskaro.log; the next night puts them back
//   night 03/05/00 09:05:07 10 20
//   before 03/04/00 03:30:00 10 20
//   users NUMBER
//   log NUMBER LENGTH CTRLZ APPENDED [new]
//   level RECORD LOADED WRITTEN BYTES
//   ...
//   end
//
// users and log give the file numbers (inode, or file index) of the files
// the night writes: a put-back writes into nothing else. Device numbers are
// left out, since a reboot may number a disk anew. LENGTH is the log's
// length before the night's line, CTRLZ the Ctrl-Zs the night takes from its
// end, APPENDED the bytes it adds, in hex; new when the night made the log,
// there being none before it, so that a night undone leaves none. Each
// level line is a record whose
// level the night changes, with its 158 bytes as the night writes them, the
// written level among them, in hex: a place holds the same user only where
// its 156 bytes other than the level are exactly those, so that a put-back
// or an undo never takes another user, a new one in the place included,
// for the night's. Versions 2 and 3 gave a checksum of the record instead
// (FNV-1a, 64 bits, in hex), and 3 those of the records before and after
// it as loaded, their levels left out ("-" where there is none): they are
// judged by those, as they were.
//
// before names the night before this one, with the levels it ran with
// ("-" where they were not known): what --undo leaves in prandel.und, as a
// record of levels alone, so that the night after an undo still knows the
// levels of the night the log then ends with.
//
// The journal reaches the disk before any level is written, so a journal
// without its end line, or with the zeros a lost write leaves, had nothing
// written under it. Journals of versions 2 and 3, of the releases before,
// are read too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "userfile/userfile.h"

constexpr const char* JOURNAL_FILE_NAME = "prandel.jnl";
// The journal of the last night that landed, kept under this name when it
// lands, for --undo: the same text, which --undo turns back into a journal.
constexpr const char* UNDO_FILE_NAME = "prandel.und";
// A journal of a night that is not the log's last, put here and never
// carried out: one at most, the next replaces it.
constexpr const char* SET_ASIDE_FILE_NAME = "prandel.old";

// A neighbour that is not there: the record is the first, or the last loaded.
constexpr std::uint64_t NO_NEIGHBOUR = 0;

struct JournalEntry {
    int record;
    std::int16_t loaded;
    std::int16_t written;
    std::uint64_t checksum;  // versions 2 and 3: of the record with the written level
    std::uint64_t before;    // version 3: of the record before it as loaded, its level left out
    std::uint64_t after;     // version 3: of the record after it, likewise
    UserRecord bytes;        // version 4: the record as the night writes it
};

std::uint64_t record_checksum(const UserRecord& record);
// The record's checksum with its level left out: the same whatever level
// the night or the BBS gives it.
std::uint64_t neighbour_checksum(const UserRecord& record);

struct Journal;
// Whether found is the user of the record the entry lists, whatever its
// level: by its 156 bytes other than the level, exactly, for a journal of
// version 4; by the checksum of found at the written level before.
[[nodiscard]] bool holds_entry_user(const Journal& journal, const JournalEntry& entry, const UserRecord& found);

struct Journal {
    int version;      // 4; 3 knows no night before, nor the records' bytes; 2 no neighbours either
    char night[40];   // the stamps and the two levels, for the operator
    char before[40];  // the night before and its levels, as night is; empty when not known
    unsigned long long users_file;  // the file numbers of USERS.BBS and of veskaro.log
    unsigned long long log_file;
    long long log_length;
    long long log_ctrl_z;
    bool log_made;    // the night made the log: there was none before it
    unsigned char log_text[80];  // what the night appends to the log
    long long log_appended;
    JournalEntry entries[USER_TABLE_CAPACITY];
    int count;
};

// A level line of version 4 at its longest: "level 799 -32768 -32768 ", the
// record's bytes, the line end.
constexpr std::size_t LEVEL_LINE_ROOM = 24 + 2 * USER_RECORD_SIZE + 1;

// Room for every record of a full table: a night that takes the prize back
// from hundreds of records, as one forced over swapped levels does, still
// has its journal. 270 KB, so never on the stack.
struct JournalText {
    char bytes[160 + 40 + 320 + USER_TABLE_CAPACITY * LEVEL_LINE_ROOM + 8];
    std::size_t size;
};

// False when the text would not fit: a journal is written whole or not at all.
[[nodiscard]] bool format_journal(const Journal& journal, JournalText& text);

enum JournalParse {
    JOURNAL_PARSED,
    JOURNAL_INCOMPLETE,  // no end line, or a lost write's zeros: its night never wrote a thing under it
    JOURNAL_DAMAGED,     // it has its end line, but is not a journal this program wrote
};

// Accepts LF and CR LF line ends, the latter after an editor on DOS.
[[nodiscard]] JournalParse parse_journal(const char* text, std::size_t size, Journal& journal);

// An empty journal: its head zeroed and no entries. The entries' room is
// left as it was, since only the first count are ever read and each is
// written whole as it is added: 150 KB a night need not be zeroed.
void clear_journal(Journal& journal);

// The night a journal or a kept record names on its night line: its stamps
// and the levels it ran with.
struct JournalNight {
    char date_stamp[9];
    char time_stamp[9];
    std::int16_t old_level;
    std::int16_t new_level;
};

// Reads the night from the head of a journal's text, or of a record of
// levels alone, from its first two lines; false when they are neither's.
[[nodiscard]] bool parse_journal_night(const char* text, std::size_t size, JournalNight& night);

// What --undo leaves in prandel.und: the night the log ends with once the
// undone night's line is gone, and its levels, with nothing to put back.
//
//   prandel levels 4: the last night in veskaro.log and its levels; there is no night to undo
//   night 03/04/00 03:30:00 10 20
//   end
struct LevelsRecord {
    char bytes[200];
    std::size_t size;
};
void format_levels_record(const char* night, LevelsRecord& record);
[[nodiscard]] bool is_levels_record(const char* text, std::size_t size);
