// The next night after a kill, with the BBS at work meanwhile: what it
// makes of every change, judged by the journal, by a journal of each
// version.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "night_memory.h"
#include "test_platform.h"
#include "transaction/directory.h"
#include "transaction/journal.h"
#include "transaction/transaction.h"

namespace {

const std::string OLD_LOG = "01/01/00 00:00:00 User # 1 was the winner today.\r\n";
const std::string NIGHT_LINE = "03/05/00 09:05:07 User # 2 was the winner today.\r\n";

// A user's own record rewritten by the BBS, its level aside: a login.
void log_in(Bytes& users, int user)
{
    for (std::size_t b = 0; b < USER_RECORD_SIZE; b += 11) {
        if (b != SECLVL_OFFSET && b != SECLVL_OFFSET + 1)
            users[static_cast<std::size_t>(user) * USER_RECORD_SIZE + b] ^= 0xA5;
    }
}

void delete_user(Bytes& users, int user)
{
    users.erase(users.begin() + static_cast<long>(user) * static_cast<long>(USER_RECORD_SIZE),
                users.begin() + static_cast<long>(user + 1) * static_cast<long>(USER_RECORD_SIZE));
}

void sign_up(Bytes& users)
{
    const Bytes one = distinct_users(1, 77, {}, 2);
    users.insert(users.end(), one.begin(), one.end());
}

// The journal of the release before: device numbers, the log's appended
// count before its Ctrl-Zs, and no neighbours.
Bytes as_version_2(const Bytes& journal)
{
    std::string text(journal.begin(), journal.end());
    std::istringstream lines(text);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "prandel") {
            line = "prandel journal 2: a night writing USERS.BBS and veskaro.log; the next night puts them back";
        } else if (word == "before") {
            continue;  // no night before in a journal of that release
        } else if (word == "users") {
            std::string number;
            words >> number;
            line = "users 7 " + number;
        } else if (word == "log") {
            std::string number;
            std::string length;
            std::string ctrl_z;
            std::string appended;
            words >> number >> length >> ctrl_z >> appended;
            line = "log 7 ";
            line += number;
            line += " ";
            line += length;
            line += " ";
            line += std::to_string(appended.size() / 2);
            line += " ";
            line += ctrl_z;
        } else if (word == "level") {
            line.resize(line.rfind(' '));
            line.resize(line.rfind(' '));
        }
        out += line + "\n";
    }
    return bytes_of(out);
}

}  // namespace

// A night killed before its journal ended, then the BBS at work, on users
// whose bytes all differ. Each case says what the BBS did and what the next
// night must make of it: the levels back when every record the night wrote
// is still the night's (rewritten by a login, or in a file saved anew), none
// when any has moved; the night's line out of the log only where the bytes
// after the length it found are the night's. Every byte of both files is
// checked; what the BBS wrote is all kept.
TEST(Recovery, EveryChangeTheBbsMakesAfterAKillIsJudgedByTheJournal)
{
    constexpr int USERS = 8;
    const std::string ctrl_zs = "\x1a\x1a\x1a";
    const std::string shorter = "sysop: checked\r\n";
    const std::string as_long(NIGHT_LINE.size(), 'y');
    const std::string longer = std::string(NIGHT_LINE.size() + 9, 'z');
    using Change = std::function<void(Bytes& users, std::string& log, TestPlatform& platform)>;
    struct Case {
        const char* what_the_bbs_did;
        int last_winner, winner;  // the records the night wrote: 20 to 10, 10 to 20
        int version;              // of the journal
        std::string log_found;    // the old line, and the Ctrl-Zs the night found after it
        bool line_landed;         // killed after the line, or before it
        Change change;
        bool put_back;            // what the next night must do: the levels back, or none
        std::string log_after;    // and the log it must leave
    };
    const auto users_only = [](const std::function<void(Bytes&)>& f) {
        return [f](Bytes& users, std::string&, TestPlatform&) { f(users); };
    };
    const auto append_text = [](const std::string& text) {
        return [text](Bytes&, std::string& log, TestPlatform&) { log += text; };
    };
    const auto save_anew = [](const std::function<void(Bytes&)>& f) {
        return [f](Bytes& users, std::string&, TestPlatform& p) {
            f(users);
            p.files["USERS.NEW"] = users;
            ASSERT_TRUE(p.rename_over("USERS.NEW", "users.bbs"));  // cp USERS.BBS USERS.NEW && mv USERS.NEW USERS.BBS
        };
    };
    const std::string old = OLD_LOG;
    const Case cases[] = {
        {"nothing", 1, 4, 3, old, true, users_only([](Bytes&) {}), true, old},
        {"the winner logged in, both neighbours as loaded", 1, 4, 3, old, true,
         users_only([](Bytes& u) { log_in(u, 4); }), true, old},
        {"last night's winner, the first record, logged in", 0, 4, 3, old, true,
         users_only([](Bytes& u) { log_in(u, 0); }), true, old},
        {"the winner, the last record, logged in", 1, USERS - 1, 3, old, true,
         users_only([](Bytes& u) { log_in(u, USERS - 1); }), true, old},
        {"the new winner, beside last night's winner, logged in", 3, 4, 3, old, true,
         users_only([](Bytes& u) { log_in(u, 4); }), true, old},
        {"both winners, neighbours, logged in", 3, 4, 3, old, true,
         users_only([](Bytes& u) { log_in(u, 3); log_in(u, 4); }), true, old},
        {"the winner and the user after him logged in", 1, 4, 3, old, true,
         users_only([](Bytes& u) { log_in(u, 4); log_in(u, 5); }), true, old},
        {"the user before the winner and the winner logged in", 1, 4, 3, old, true,
         users_only([](Bytes& u) { log_in(u, 3); log_in(u, 4); }), true, old},
        {"a pack: user 2 deleted, the rest moved up", 1, 4, 3, old, true,
         users_only([](Bytes& u) { delete_user(u, 2); }), false, old},
        {"a pack: the winner deleted", 1, 4, 3, old, true, users_only([](Bytes& u) { delete_user(u, 4); }), false, old},
        {"a pack: two users before the winner deleted", 1, 4, 3, old, true,
         users_only([](Bytes& u) { delete_user(u, 2); delete_user(u, 2); }), false, old},
        {"a pack: a user after both deleted", 1, 4, 3, old, true, users_only([](Bytes& u) { delete_user(u, 6); }), true, old},
        {"a new user signed up", 1, USERS - 1, 3, old, true, users_only(sign_up), true, old},
        {"a pack and a new user", 1, 4, 3, old, true,
         users_only([](Bytes& u) { delete_user(u, 0); sign_up(u); }), false, old},
        {"format 2: nothing", 1, 4, 2, old, true, users_only([](Bytes&) {}), true, old},
        {"format 2: a pack, user 2 deleted", 1, 4, 2, old, true, users_only([](Bytes& u) { delete_user(u, 2); }), false,
         old},
        {"format 2: a new user signed up", 1, USERS - 1, 2, old, true, users_only(sign_up), true, old},
        {"format 2: the winner logged in, which cannot be told from a pack", 1, 4, 2, old, true,
         users_only([](Bytes& u) { log_in(u, 4); }), false, old},
        {"USERS.BBS saved anew, no record moved", 1, 4, 3, old, true, save_anew([](Bytes&) {}), true, old},
        {"USERS.BBS saved anew with the winner logged in", 1, 4, 3, old, true,
         save_anew([](Bytes& u) { log_in(u, 4); }), true, old},
        {"USERS.BBS packed and saved anew", 1, 4, 3, old, true, save_anew([](Bytes& u) { delete_user(u, 2); }), false,
         old},
        {"format 2: USERS.BBS saved anew, no record moved", 1, 4, 2, old, true, save_anew([](Bytes&) {}), true, old},
        {"another board's USERS.BBS in its place", 1, 4, 3, old, true,
         [](Bytes& u, std::string&, TestPlatform&) { u = distinct_users(USERS, 10, {{4, 20}}, 1); }, false, old},
        {"text shorter than the line, after the line", 1, 4, 3, old, true, append_text(shorter), true,
         old + shorter},
        {"text as long as the line, after the line", 1, 4, 3, old, true, append_text(as_long), true,
         old + as_long},
        {"text longer than the line, after the line", 1, 4, 3, old, true, append_text(longer), true,
         old + longer},
        // Someone else's text where the night's line was to go: the night is
        // not the log's last, and its journal is set aside.
        {"text shorter than the line, where the line was to go", 1, 4, 3, old, false, append_text(shorter), false,
         old + shorter},
        {"text as long as the line, where the line was to go", 1, 4, 3, old, false, append_text(as_long), false,
         old + as_long},
        {"text longer than the line, where the line was to go", 1, 4, 3, old, false, append_text(longer), false,
         old + longer},
        {"a padded log: text after the line", 1, 4, 3, old + ctrl_zs, true, append_text(shorter), true,
         old + shorter},
        {"a padded log: text after its Ctrl-Zs, the line not yet there", 1, 4, 3, old + ctrl_zs, false,
         append_text(as_long), false, old + ctrl_zs + as_long},
        {"a padded log: text padded in its turn after the line", 1, 4, 3, old + ctrl_zs, true,
         append_text(shorter + ctrl_zs), true, old + shorter + ctrl_zs},
        {"a padded log, nothing after the line", 1, 4, 3, old + ctrl_zs, true, append_text(""), true, old + ctrl_zs},
        {"the log saved anew", 1, 4, 3, old, true,
         [](Bytes&, std::string& log, TestPlatform& p) {
             p.files["veskaro.new"] = bytes_of(log);
             ASSERT_TRUE(p.rename_over("veskaro.new", "veskaro.log"));
         },
         true, old},
        {"the log rotated away", 1, 4, 3, old, true,
         [](Bytes&, std::string& log, TestPlatform& p) {
             p.move_name("veskaro.log", "veskaro.001");
             log.clear();
         },
         false, ""},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        Console console = console_open(platform);
        const Bytes loaded = distinct_users(USERS, 10, {{c.last_winner, 20}});
        platform.files["users.bbs"] = loaded;
        platform.files["veskaro.log"] = bytes_of(c.log_found);
        const std::string kept = OLD_LOG;
        const auto ctrl_z = static_cast<long long>(c.log_found.size() - kept.size());
        const Bytes journal =
            journal_for_night(platform, kept, ctrl_z, NIGHT_LINE, {{c.last_winner, 20, 10}, {c.winner, 10, 20}},
                              "03/05/00 09:05:07 10 20", 3);
        platform.files["prandel.jnl"] = c.version == 3 ? journal : as_version_2(journal);
        // Every level landed, and the line too when the kill came after it.
        Bytes users = loaded;
        users[static_cast<std::size_t>(c.last_winner) * USER_RECORD_SIZE + SECLVL_OFFSET] = 10;
        users[static_cast<std::size_t>(c.winner) * USER_RECORD_SIZE + SECLVL_OFFSET] = 20;
        std::string log = c.line_landed ? kept + NIGHT_LINE : c.log_found;
        platform.files["users.bbs"] = users;
        platform.files["veskaro.log"] = bytes_of(log);
        platform.settle();
        c.change(users, log, platform);
        platform.files["users.bbs"] = users;
        if (platform.files.count("veskaro.log") != 0 || !log.empty())
            platform.files["veskaro.log"] = bytes_of(log);
        Bytes expected = users;
        if (c.put_back) {
            expected[static_cast<std::size_t>(c.last_winner) * USER_RECORD_SIZE + SECLVL_OFFSET] = 20;
            expected[static_cast<std::size_t>(c.winner) * USER_RECORD_SIZE + SECLVL_OFFSET] = 10;
        }

        EXPECT_TRUE(begin_night(platform, console)) << c.what_the_bbs_did << ": " << platform.screen;
        EXPECT_EQ(platform.files["users.bbs"], expected) << c.what_the_bbs_did;
        EXPECT_EQ(platform.files["veskaro.log"], bytes_of(c.log_after)) << c.what_the_bbs_did;
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << c.what_the_bbs_did;
        // Levels left as they are: the users are not the night's, or the
        // night is not the log's last and its journal is set aside.
        const bool left = platform.screen.find("may be another user's now") != std::string::npos ||
                          platform.screen.find("prandel.old, and none of it is carried out") != std::string::npos;
        EXPECT_EQ(!left, c.put_back) << c.what_the_bbs_did << ": " << platform.screen;
        EXPECT_EQ(platform.open_handles(), 0) << c.what_the_bbs_did;
    }
}

namespace {

// A night killed before its journal ended, then the BBS at work, judged by
// a journal of version 4: a place holds the night's user only where its
// bytes but the level are exactly the ones the night wrote, and a user a
// pack moved is followed only to the one record exactly its own. Anything
// else leaves the levels as they are.
TEST(Recovery, AVersion4JournalKnowsItsUsersByTheirBytesAlone)
{
    constexpr int USERS = 8;
    struct Case {
        const char* what_the_bbs_did;
        std::function<void(Bytes&)> change;
        int last_winner_at, winner_at;  // where users 1 and 4 get their levels back, or -1: nothing put back
    };
    const auto copy_of = [](const Bytes& users, int user) {
        return Bytes(users.begin() + static_cast<long>(user) * static_cast<long>(USER_RECORD_SIZE),
                     users.begin() + static_cast<long>(user + 1) * static_cast<long>(USER_RECORD_SIZE));
    };
    const Case cases[] = {
        {"nothing", [](Bytes&) {}, 1, 4},
        {"a new user signed up", sign_up, 1, 4},
        {"a user the night did not write logged in", [](Bytes& u) { log_in(u, 5); }, 1, 4},
        {"the winner logged in", [](Bytes& u) { log_in(u, 4); }, -1, -1},
        {"a new user in the winner's place", [](Bytes& u) {
             for (std::size_t b = 0; b < USER_RECORD_SIZE; ++b) {
                 if (b != SECLVL_OFFSET && b != SECLVL_OFFSET + 1)
                     u[4 * USER_RECORD_SIZE + b] ^= 0xFF;
             }
         }, -1, -1},
        {"a pack: user 2 deleted, the rest moved up", [](Bytes& u) { delete_user(u, 2); }, 1, 3},
        {"a pack: user 0 deleted, both moved up", [](Bytes& u) { delete_user(u, 0); }, 0, 3},
        {"a pack: the winner deleted", [](Bytes& u) { delete_user(u, 4); }, -1, -1},
        {"a pack, and the moved winner logged in", [](Bytes& u) { delete_user(u, 2); log_in(u, 3); }, -1, -1},
        {"a pack, and a copy of the winner at the end", [&copy_of](Bytes& u) {
             const Bytes winner = copy_of(u, 4);
             delete_user(u, 2);
             u.insert(u.end(), winner.begin(), winner.end());
         }, -1, -1},
        {"another board's USERS.BBS in its place", [](Bytes& u) { u = distinct_users(USERS, 10, {{4, 20}}, 1); }, -1, -1},
    };
    for (const Case& c : cases) {
        TestPlatform platform;
        Console console = console_open(platform);
        platform.files["users.bbs"] = distinct_users(USERS, 10, {{1, 20}});
        platform.files["veskaro.log"] = bytes_of(OLD_LOG);
        platform.files["prandel.jnl"] = journal_for_night(platform, OLD_LOG, 0, NIGHT_LINE, {{1, 20, 10}, {4, 10, 20}});
        Bytes users = distinct_users(USERS, 10, {{4, 20}});  // every level landed, and the line
        platform.files["veskaro.log"] = bytes_of(OLD_LOG + NIGHT_LINE);
        c.change(users);
        platform.files["users.bbs"] = users;
        platform.settle();
        Bytes expected = users;
        if (c.winner_at >= 0) {
            expected[static_cast<std::size_t>(c.last_winner_at) * USER_RECORD_SIZE + SECLVL_OFFSET] = 20;
            expected[static_cast<std::size_t>(c.winner_at) * USER_RECORD_SIZE + SECLVL_OFFSET] = 10;
        }

        EXPECT_TRUE(begin_night(platform, console)) << c.what_the_bbs_did << ": " << platform.screen;
        EXPECT_EQ(platform.files["users.bbs"], expected) << c.what_the_bbs_did << ": " << platform.screen;
        EXPECT_EQ(platform.files["veskaro.log"], bytes_of(OLD_LOG)) << c.what_the_bbs_did;
        EXPECT_EQ(platform.files.count("prandel.jnl"), 0U) << c.what_the_bbs_did;
        EXPECT_EQ(platform.screen.find("may be another user's now") == std::string::npos, c.winner_at >= 0)
            << c.what_the_bbs_did << ": " << platform.screen;
        EXPECT_EQ(platform.open_handles(), 0) << c.what_the_bbs_did;
    }
}

}  // namespace
