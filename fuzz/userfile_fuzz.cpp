// Any bytes as USERS.BBS: the load holds at most 800 records, a write-back
// without changes leaves the file byte for byte, and a whole night changes
// nothing but level bytes of loaded records (or, without a whole record or
// with levels that cannot be meant, nothing at all).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "run/run.h"
#include "test_platform.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool only_levels_changed(const Bytes& before, const Bytes& after, std::size_t loaded_bytes)
{
    if (before.size() != after.size())
        return false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::size_t in_record = i % USER_RECORD_SIZE;
        const bool level_byte = i < loaded_bytes && (in_record == SECLVL_OFFSET || in_record == SECLVL_OFFSET + 1);
        if (!level_byte && before[i] != after[i])
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Bytes file(data, data + size);
    const std::size_t whole = size / USER_RECORD_SIZE;
    const int expected_count = static_cast<int>(whole < 800 ? whole : 800);

    {
        TestPlatform platform;
        Console console = console_open(platform);
        platform.files["users.bbs"] = file;
        auto table = std::make_unique<UserTable>();
        check(load_user_table(platform, console, *table));
        check(table->record_count == expected_count);
        const int users = platform.file_open("users.bbs", FILE_UPDATE).file;
        check(user_file_state(platform, users, *table).state == USER_FILE_UNCHANGED);
        int failed = 0;
        check(write_changed_levels(platform, users, *table, failed).ok);
        check(platform.file_close(users).ok);
        check(platform.files["users.bbs"] == file);
    }
    {
        TestPlatform platform;
        platform.files["users.bbs"] = file;
        platform.seconds = size > 0 ? data[0] * 257 : 0;
        const char* const args[] = {"prandel", "10", "20"};
        const int status = run_night(args, platform);
        check(platform.open_handles() == 0);
        if (expected_count == 0) {
            check(status == EXIT_STOPPED);
            check(platform.files.size() == 1 && platform.files["users.bbs"] == file);
            return 0;
        }
        // Levels that cannot be meant stop the night before it writes a
        // level: of the records the draw can reach (all but the first), more
        // than one at the prize level and more of them than at the ordinary
        // one, or none at the ordinary one once the prize is taken back.
        int at_prize = 0;
        int at_ordinary = 0;
        for (int i = 1; i < expected_count; ++i) {
            at_prize += level_at(file, i) == 20 ? 1 : 0;
            at_ordinary += level_at(file, i) == 10 ? 1 : 0;
        }
        const bool someone_reachable = whole > 1;
        if ((at_prize > 1 && at_prize > at_ordinary) || (someone_reachable && at_ordinary + at_prize == 0)) {
            check(status == EXIT_STOPPED);
            check(platform.files["users.bbs"] == file);
            return 0;
        }
        check(status == EXIT_COMPLETED);
        check(only_levels_changed(file, platform.files["users.bbs"], static_cast<std::size_t>(expected_count) * USER_RECORD_SIZE));
        check(platform.files["users.bak"] == file);
        check(platform.files.count("prandel.jnl") == 0);
    }
    return 0;
}
