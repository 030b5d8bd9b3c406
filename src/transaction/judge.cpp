#include "transaction/judge.h"

#include <cstdint>

namespace {

// A level is two bytes at an even offset, so it never straddles a sector
// or a page: a power cut or a kill leaves it whole, as loaded or as written,
// and any other value is somebody's since, a sysop's 0 included. Only a
// write that this night saw fail may have landed one of its bytes.
bool level_is_the_nights(std::int16_t found, const JournalEntry& entry, bool may_be_torn)
{
    const auto loaded = static_cast<std::uint16_t>(entry.loaded);
    const auto written = static_cast<std::uint16_t>(entry.written);
    const auto pattern = static_cast<std::uint16_t>(found);
    if (pattern == written || !may_be_torn || pattern == loaded)
        return pattern == written;
    const auto low_written = static_cast<std::uint16_t>((loaded & 0xFF00U) | (written & 0x00FFU));
    const auto high_written = static_cast<std::uint16_t>((written & 0xFF00U) | (loaded & 0x00FFU));
    return pattern == low_written || pattern == high_written;
}

// Who stands at a place beside a record the night wrote: the user the
// night loaded there, one it loaded at another place (the records moved),
// someone it does not know (a login rewrote the record, or it is another
// file), or no one.
enum Standing { STANDS_AS_LOADED, STANDS_MOVED, STANDS_UNKNOWN, STANDS_NONE, STANDS_UNREADABLE };

// Whether a record is one of the users the journal knows around the
// night's record: that record itself, or its neighbours.
bool known_near(const UserRecord& found, const JournalEntry& entry)
{
    const std::uint64_t without_level = neighbour_checksum(found);
    UserRecord at_written = found;
    set_record_seclvl(at_written, entry.written);
    return record_checksum(at_written) == entry.checksum ||
           (entry.before != NO_NEIGHBOUR && without_level == entry.before) ||
           (entry.after != NO_NEIGHBOUR && without_level == entry.after);
}

Standing standing_at(const Records& records, int i, std::uint64_t loaded, const JournalEntry& entry)
{
    UserRecord found{};
    switch (read_record(records, i, found)) {
    case RECORD_FAILED:
        return STANDS_UNREADABLE;
    case RECORD_ABSENT:
        return STANDS_NONE;
    case RECORD_READ:
        break;
    }
    if (neighbour_checksum(found) == loaded)
        return STANDS_AS_LOADED;
    return known_near(found, entry) ? STANDS_MOVED : STANDS_UNKNOWN;
}

// What a record the journal lists is now, judged by the journal's
// checksums alone, whatever file USERS.BBS is now: the same one, one the
// BBS saved anew, or another board's. The BBS keeps writing its users'
// records after a killed night (a login rewrites the user's own): the
// record the night wrote, rewritten since, is still that user's when a
// record beside it is as the night loaded it and no user the night knew
// stands where another stood. A pack moves every record after the one it
// deletes, so that the record after the night's is never as loaded then,
// and the night's place or the one before it holds a user the journal
// knows from another place. A record that cannot be told so (the night's
// neighbours both unknown, or none) tells of a pack or another file: then
// the users the night wrote elsewhere may have moved as well, and a level
// put back at one of them would give the prize twice. The journals of
// versions 2 and 3 are judged so.
Verdict judge_by_checksums(const Records& records, const Journal& journal, const JournalEntry& entry, bool may_be_torn)
{
    UserRecord found{};
    switch (read_record(records, entry.record, found)) {
    case RECORD_FAILED:
        return UNREADABLE;
    case RECORD_ABSENT: {
        // Deleted since, and not written back into being; unless the record
        // before it has changed, when a pack may have moved this one up too.
        if (entry.before == NO_NEIGHBOUR)
            return NOT_WRITTEN;
        const Standing before = standing_at(records, entry.record - 1, entry.before, entry);
        return before == STANDS_AS_LOADED ? NOT_WRITTEN : before == STANDS_UNREADABLE ? UNREADABLE : STRANGER;
    }
    case RECORD_READ:
        break;
    }
    const bool nights_level = level_is_the_nights(record_seclvl(found), entry, may_be_torn);
    const Verdict at_level = nights_level ? THE_NIGHTS : NOT_WRITTEN;
    if (holds_entry_user(journal, entry, found))
        return at_level;
    // Rewritten, or another user: a journal without neighbours cannot tell.
    if (journal.version < 3)
        return STRANGER;
    const std::uint64_t here = neighbour_checksum(found);
    if ((entry.before != NO_NEIGHBOUR && here == entry.before) || (entry.after != NO_NEIGHBOUR && here == entry.after))
        return STRANGER;
    const Standing before =
        entry.before == NO_NEIGHBOUR ? STANDS_NONE : standing_at(records, entry.record - 1, entry.before, entry);
    const Standing after =
        entry.after == NO_NEIGHBOUR ? STANDS_NONE : standing_at(records, entry.record + 1, entry.after, entry);
    if (before == STANDS_UNREADABLE || after == STANDS_UNREADABLE)
        return UNREADABLE;
    if (before == STANDS_MOVED || after == STANDS_MOVED)
        return STRANGER;
    return before == STANDS_AS_LOADED || after == STANDS_AS_LOADED ? at_level : STRANGER;
}

// Where the entry's user is now when its place holds someone else: the one
// record of the file, wherever, that is exactly the user's, as a pack
// leaves it; -1 where there is none or more than one, or -2 when a read
// fails. A user the BBS rewrote and moved too is not found: nothing tells
// it from another.
int place_of_exact_match(const Records& records, const Journal& journal, const JournalEntry& entry)
{
    int place = -1;
    for (int i = 0;; ++i) {
        UserRecord found{};
        switch (read_record(records, i, found)) {
        case RECORD_FAILED:
            return -2;
        case RECORD_ABSENT:
            return place;
        case RECORD_READ:
            break;
        }
        if (!holds_entry_user(journal, entry, found))
            continue;
        if (place >= 0)
            return -1;  // two of them: which one is the user cannot be told
        place = i;
    }
}

}  // namespace

RecordRead read_record(const Records& records, int i, UserRecord& record)
{
    return read_user_record(*records.platform, records.file, i, record, *records.failure);
}

Judgment judge_record(const Records& records, const Journal& journal, const JournalEntry& entry, bool may_be_torn)
{
    if (journal.version < 4)
        return {judge_by_checksums(records, journal, entry, may_be_torn), entry.record};
    UserRecord found{};
    const RecordRead read = read_record(records, entry.record, found);
    if (read == RECORD_FAILED)
        return {UNREADABLE, entry.record};
    int place = entry.record;
    if (read == RECORD_ABSENT || !holds_entry_user(journal, entry, found)) {
        place = place_of_exact_match(records, journal, entry);
        if (place < 0)
            return {place == -2 ? UNREADABLE : STRANGER, entry.record};
        if (read_record(records, place, found) != RECORD_READ)
            return {UNREADABLE, place};
    }
    return {level_is_the_nights(record_seclvl(found), entry, may_be_torn && place == entry.record) ? THE_NIGHTS
                                                                                                   : NOT_WRITTEN,
            place};
}
