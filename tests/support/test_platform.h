// A platform for tests: the fake platform in memory (fake_platform.h) with
// faults laid over it (fault_injection.h), the model of a power cut
// (crash_model.h), the user files they hold (test_users.h), and the journal
// a night would leave.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "crash_model.h"
#include "fake_platform.h"
#include "fault_injection.h"
#include "test_users.h"
#include "transaction/journal.h"
#include "userfile/backup.h"
#include "userfile/userfile.h"

struct LevelChange {
    int record;
    std::int16_t loaded;
    std::int16_t written;
};

// The journal a night writes for these level changes over the user file as
// it stands: each record's bytes at its written level (with the checksums a
// journal of version 3 gave instead), the log's length and Ctrl-Zs before
// the line and the line.
inline Bytes journal_for_night(TestPlatform& platform, const std::string& log_kept, long long ctrl_z,
                               const std::string& appended, std::initializer_list<LevelChange> changes,
                               const char* night = "03/05/00 09:05:07 10 20", int version = 4)
{
    static Journal journal;
    journal = Journal{};
    journal.version = 4;
    (void)std::snprintf(journal.night, sizeof journal.night, "%s", night);
    journal.users_file = platform.number_of("users.bbs");
    journal.log_file = platform.number_of("veskaro.log");
    journal.log_length = static_cast<long long>(log_kept.size());
    journal.log_ctrl_z = ctrl_z;
    journal.log_appended = static_cast<long long>(std::min(appended.size(), sizeof journal.log_text));
    std::memcpy(journal.log_text, appended.data(), static_cast<std::size_t>(journal.log_appended));
    const Bytes& users = platform.files["users.bbs"];
    const int count = static_cast<int>(users.size() / USER_RECORD_SIZE);
    const auto record_at = [&users](int i) {
        UserRecord record{};
        std::memcpy(record.bytes, users.data() + static_cast<std::size_t>(i) * USER_RECORD_SIZE, USER_RECORD_SIZE);
        return record;
    };
    const auto neighbour = [&](int i) { return i >= 0 && i < count ? neighbour_checksum(record_at(i)) : NO_NEIGHBOUR; };
    for (const LevelChange& change : changes) {
        UserRecord record = change.record < count ? record_at(change.record) : UserRecord{};
        set_record_seclvl(record, change.written);
        journal.entries[journal.count++] = JournalEntry{change.record, change.loaded, change.written, record_checksum(record),
                                                        neighbour(change.record - 1), neighbour(change.record + 1), record};
    }
    if (version == 3) {
        // As the release before wrote it: checksums, and no night before.
        std::string text = "prandel journal 3: a night writing USERS.BBS and veskaro.log; the next night puts them back\n"
                           "night " + std::string(night) + "\nusers " + std::to_string(journal.users_file) + "\nlog " +
                           std::to_string(journal.log_file) + " " + std::to_string(journal.log_length) + " " +
                           std::to_string(journal.log_ctrl_z) + " ";
        char hex[20];
        for (long long i = 0; i < journal.log_appended; ++i) {
            (void)std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(journal.log_text[i]));
            text += hex;
        }
        text += "\n";
        for (int i = 0; i < journal.count; ++i) {
            const JournalEntry& entry = journal.entries[i];
            text += "level " + std::to_string(entry.record) + " " + std::to_string(entry.loaded) + " " +
                    std::to_string(entry.written);
            (void)std::snprintf(hex, sizeof hex, " %016llx", static_cast<unsigned long long>(entry.checksum));
            text += hex;
            for (const std::uint64_t beside : {entry.before, entry.after}) {
                (void)std::snprintf(hex, sizeof hex, " %016llx", static_cast<unsigned long long>(beside));
                text += beside == NO_NEIGHBOUR ? std::string(" -") : std::string(hex);
            }
            text += "\n";
        }
        text += "end\n";
        return Bytes(text.begin(), text.end());
    }
    static JournalText text;
    (void)format_journal(journal, text);  // any night the tests make fits: journal_test holds a full table
    return Bytes(text.bytes, text.bytes + text.size);
}

