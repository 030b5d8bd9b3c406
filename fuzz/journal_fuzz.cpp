// Any bytes as prandel.jnl, the file a killed night leaves for the next: the
// parse never crashes, a journal it accepts holds only what a night could
// have written, it reads the same with CR LF line ends, and what it read,
// written out again, reads back as the same journal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "transaction/journal.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool same_entry(const JournalEntry& a, const JournalEntry& b)
{
    return a.record == b.record && a.loaded == b.loaded && a.written == b.written && a.checksum == b.checksum &&
           a.before == b.before && a.after == b.after &&
           std::memcmp(a.bytes.bytes, b.bytes.bytes, sizeof a.bytes.bytes) == 0;
}

bool same_journal(const Journal& a, const Journal& b)
{
    if (a.version != b.version || std::strcmp(a.night, b.night) != 0 ||
        std::strcmp(a.before, b.before) != 0 || a.users_file != b.users_file ||
        a.log_file != b.log_file || a.log_length != b.log_length || a.log_ctrl_z != b.log_ctrl_z ||
        a.log_appended != b.log_appended || a.count != b.count)
        return false;
    if (a.version >= 3 && std::memcmp(a.log_text, b.log_text, static_cast<std::size_t>(a.log_appended)) != 0)
        return false;
    if (a.log_made != b.log_made)
        return false;
    for (int i = 0; i < a.count; ++i) {
        if (!same_entry(a.entries[i], b.entries[i]))
            return false;
    }
    return true;
}

// What a night could have written: its records in the table, the log's
// lengths never negative, and some bytes appended (a version 3 journal
// holds them, at most as many as it has room for).
void check_plausible(const Journal& journal)
{
    check(journal.version >= 2 && journal.version <= 4);
    check(std::memchr(journal.before, '\0', sizeof journal.before) != nullptr);
    check(journal.count >= 0 && journal.count <= USER_TABLE_CAPACITY);
    for (int i = 0; i < journal.count; ++i)
        check(journal.entries[i].record >= 0 && journal.entries[i].record < USER_TABLE_CAPACITY);
    check(journal.log_length >= 0 && journal.log_ctrl_z >= 0 && journal.log_appended >= 0);
    if (journal.version >= 3)
        check(journal.log_appended > 0 && journal.log_appended <= static_cast<long long>(sizeof journal.log_text));
    check(std::memchr(journal.night, '\0', sizeof journal.night) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    const auto journal = std::make_unique<Journal>();
    const JournalParse parse = parse_journal(text, size, *journal);

    // An editor on DOS: every line end CR LF.
    std::string dos;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '\n')
            dos += '\r';
        dos += text[i];
    }
    const auto read_as_dos = std::make_unique<Journal>();
    check(parse_journal(dos.data(), dos.size(), *read_as_dos) == parse);
    if (parse != JOURNAL_PARSED)
        return 0;
    check(same_journal(*journal, *read_as_dos));
    check_plausible(*journal);

    // Written out again and read back: a journal of this version alone,
    // since the records' bytes of version 4 are not in the checksums of
    // the versions before.
    if (journal->version < 4)
        return 0;
    const auto written = std::make_unique<JournalText>();
    check(format_journal(*journal, *written));  // whatever parses fits
    const auto read_back = std::make_unique<Journal>();
    check(parse_journal(written->bytes, written->size, *read_back) == JOURNAL_PARSED);
    check(same_journal(*journal, *read_back));
    return 0;
}
