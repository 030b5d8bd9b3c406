#include "transaction/transaction.h"

#include <cstdio>
#include <cstring>

#include "transaction/put_back.h"

LastNightLevels levels_of_last_night(Platform& platform, JournalText& text, const LastDrawLine& last, Journal& record)
{
    clear_journal(record);
    LastNightLevels levels{false, 0, 0};
    if (!last.found)
        return levels;
    FailureReason reason{};
    if (read_journal_text(platform, UNDO_FILE_NAME, text, reason) != TEXT_READ)
        return levels;  // none, or none to trust: the levels are not known
    JournalNight night{};
    if (!parse_journal_night(text.bytes, text.size, night))
        return levels;
    if (std::strcmp(night.date_stamp, last.date_stamp) != 0 || std::strcmp(night.time_stamp, last.time_stamp) != 0)
        return levels;
    if (parse_journal(text.bytes, text.size, record) != JOURNAL_PARSED)
        clear_journal(record);  // a record of levels alone: no record to compare
    return LastNightLevels{true, night.old_level, night.new_level};
}

namespace {

// Where the user of a record last night wrote is in the table: its place,
// where it is that user, or else the one record exactly its own; -1 where
// there is none. The checksums of a record before version 4 tell the place
// alone.
int place_in_table(const UserTable& table, const Journal& record, const JournalEntry& entry)
{
    if (entry.record < table.record_count && holds_entry_user(record, entry, table.slots[entry.record]))
        return entry.record;
    if (record.version < 4)
        return -1;
    int place = -1;
    for (int i = 0; i < table.record_count; ++i) {
        if (!holds_entry_user(record, entry, table.slots[i]))
            continue;
        if (place >= 0)
            return -1;
        place = i;
    }
    return place;
}

}  // namespace

void show_levels_that_did_not_stick(Console& console, const UserTable& table, const Journal& record,
                                    const LastNightLevels& levels)
{
    if (!levels.known)
        return;
    int winner = -1;  // last night's winner, where it still holds the prize
    for (int i = 0; i < record.count; ++i) {
        const JournalEntry& entry = record.entries[i];
        const int place = place_in_table(table, record, entry);
        if (entry.written == levels.new_level && place >= 0 && record_seclvl(table.slots[place]) == levels.new_level)
            winner = place;
    }
    for (int i = 0; i < record.count; ++i) {
        const JournalEntry& entry = record.entries[i];
        const int place = place_in_table(table, record, entry);
        // A record back at the level the night found it at is an older copy of it.
        if (place < 0 || record_seclvl(table.slots[place]) != entry.loaded)
            continue;
        char line[300];
        if (entry.written == levels.new_level)
            (void)std::snprintf(line, sizeof line,
                                "\nLast night's winner, User # %d, holds %d again, the level it had before it won: a "
                                "node may have written an older copy of its record back over the night's, and it has "
                                "lost the prize.\n",
                                place, entry.loaded);
        else if (entry.loaded == levels.new_level && winner >= 0)
            (void)std::snprintf(line, sizeof line,
                                "\nUser # %d holds the prize level %d again, which last night took back, and so does "
                                "last night's winner, User # %d: a node may have written an older copy of its record "
                                "back over the night's.\n",
                                place, entry.loaded, winner);
        else if (entry.loaded == levels.new_level)
            (void)std::snprintf(line, sizeof line,
                                "\nUser # %d holds the prize level %d again, which last night took back: a node may "
                                "have written an older copy of its record back over the night's.\n",
                                place, entry.loaded);
        else
            continue;
        console_say(console, line);
    }
}
