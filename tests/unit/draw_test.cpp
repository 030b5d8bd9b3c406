#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "draw/draw.h"
#include "test_platform.h"

namespace {

TEST(DrawRngTest, FollowsItsRecurrence)
{
    struct Case {
        std::uint16_t seed;
        std::vector<int> values;
    };
    const Case cases[] = {
        {0, {38, 7719, 21238, 2437, 8855}},
        {1, {41, 18467, 6334, 26500, 19169}},
        {65535, {17440, 23604}},
    };
    for (const Case& c : cases) {
        DrawRng rng{};
        rng_seed(rng, c.seed);
        for (const int value : c.values)
            EXPECT_EQ(rng_next(rng), value) << c.seed;
    }
}

TEST(DrawRngTest, SeedIsTheLowSixteenBitsOfTheClock)
{
    EXPECT_EQ(seed_from_clock(0), 0);
    EXPECT_EQ(seed_from_clock(65537), 1);
    EXPECT_EQ(seed_from_clock(1'800'000'000LL), 53760);  // 27465 * 65536 + 53760
    EXPECT_EQ(seed_from_clock(-1), 0xFFFF);
}

struct DrawTest : testing::Test {
    TestPlatform platform;
    Console console = console_open(platform);
    std::unique_ptr<UserTable> table = std::make_unique<UserTable>();

    void load(const Bytes& file)
    {
        platform.files["users.bbs"] = file;
        ASSERT_TRUE(load_user_table(platform, console, *table));
        platform.screen.clear();
    }

    std::vector<int> levels() const
    {
        std::vector<int> all;
        all.reserve(static_cast<std::size_t>(table->record_count));
        for (int i = 0; i < table->record_count; ++i)
            all.push_back(record_seclvl(table->slots[i]));
        return all;
    }

    // A generator whose one value gives this lucky number for this many records.
    static DrawRng rng_giving(int lucky_number, int record_count)
    {
        for (unsigned seed = 0; seed <= 0xFFFF; ++seed) {
            DrawRng rng{};
            rng_seed(rng, static_cast<std::uint16_t>(seed));
            DrawRng probe = rng;
            if (rng_next(probe) % record_count + 1 == lucky_number)
                return rng;
        }
        ADD_FAILURE() << "no seed gives " << lucky_number;
        return DrawRng{};
    }
};

TEST_F(DrawTest, ResetPassGivesTheOldLevelBackToEveryPrizeLevelAndSaysHowMany)
{
    struct Case {
        int old_level, new_level;
        std::vector<int> before, after;
        int taken_back;
    };
    const Case cases[] = {
        {10, 20, {10, 20, 30, 10}, {10, 10, 30, 10}, 1},  // last night's winner
        {10, 20, {10, 20, 30, 20}, {10, 10, 30, 10}, 2},  // and one at 20 for its own reasons
        {10, 0, {0, 10, 0}, {0, 10, 0}, 0},               // level 0 is never taken back
        {10, -1, {-1, 5}, {10, 5}, 1},                     // compared by the 16-bit pattern
        {20, 10, {10, 10, 10}, {20, 20, 20}, 3},           // the levels the wrong way round
    };
    for (const Case& c : cases) {
        Bytes file;
        for (const int level : c.before) {
            const Bytes one = synthetic_users(1, static_cast<std::int16_t>(level));
            file.insert(file.end(), one.begin(), one.end());
        }
        load(file);
        platform.calls.clear();
        platform.console.is_terminal = true;
        console = console_open(platform);
        EXPECT_EQ(reset_winner_level(console, *table, static_cast<std::int16_t>(c.old_level),
                                     static_cast<std::int16_t>(c.new_level)),
                  c.taken_back);
        EXPECT_EQ(levels(), c.after);
        const std::string count = "The prize level was taken back from " + std::to_string(c.taken_back) + " record" +
                                  (c.taken_back == 1 ? "" : "s") + ".\r\n";
        std::vector<Call> expected{{CALL_TEXT, "\r\nResetting last nights winner Sec Level.\r\n"}};
        if (c.taken_back > 1) {
            expected.insert(expected.end(), {{CALL_COLOR, "28"}, {CALL_TEXT, count}, {CALL_COLOR, "11"}});  // seldom meant: an alarm
        } else {
            expected.back().detail += count;
        }
        EXPECT_EQ(platform.calls, expected) << c.taken_back;
    }
}

TEST_F(DrawTest, DrawRaisesTheRecordAtTheLuckyPosition)
{
    struct Case {
        const char* name;
        int records;
        std::vector<std::pair<int, std::int16_t>> own;
        int lucky;
        DrawOutcome outcome;
        int changed;  // the position that goes from 10 to 20, or -1
    };
    const Case cases[] = {
        {"one record: never a candidate", 1, {}, 1, DRAW_NO_WINNER, -1},
        {"two records, lucky 1: the second record", 2, {}, 1, DRAW_WINNER, 1},
        {"two records, lucky 2: no candidate", 2, {}, 2, DRAW_NO_WINNER, -1},
        {"a candidate at another level", 10, {{4, 30}}, 4, DRAW_NO_WINNER, -1},
        {"800 records, lucky 800: no candidate", 800, {}, 800, DRAW_NO_WINNER, -1},
        {"800 records, lucky 799: the last record", 800, {}, 799, DRAW_WINNER, 799},
    };
    for (const Case& c : cases) {
        TestPlatform fresh;
        Console out = console_open(fresh);
        Bytes file = synthetic_users(c.records, 10);
        for (const auto& [number, level] : c.own) {
            const Bytes one = synthetic_users(number + 1, level);
            std::copy_n(one.end() - USER_RECORD_SIZE, USER_RECORD_SIZE, file.begin() + static_cast<long>(number) * static_cast<long>(USER_RECORD_SIZE));
        }
        fresh.files["users.bbs"] = file;
        auto loaded = std::make_unique<UserTable>();
        ASSERT_TRUE(load_user_table(fresh, out, *loaded));
        fresh.screen.clear();
        DrawRng rng = rng_giving(c.lucky, c.records);

        const DrawResult result = draw_winner(out, *loaded, 10, 20, rng);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.lucky_number, c.lucky) << c.name;
        EXPECT_EQ(fresh.screen, "\nChecking to see if we have a winner today.\n") << c.name;
        for (int i = 0; i < c.records; ++i) {
            const int expected = i == c.changed ? 20 : level_at(file, i);
            ASSERT_EQ(record_seclvl(loaded->slots[i]), expected) << c.name << ", record " << i;
        }
    }
}

TEST_F(DrawTest, LastNightsWinnerCanBeDrawnAgain)
{
    load(synthetic_users(5, 10, {{3, 20}}));
    DrawRng rng = rng_giving(3, 5);
    reset_winner_level(console, *table, 10, 20);
    const DrawResult result = draw_winner(console, *table, 10, 20, rng);
    EXPECT_EQ(result.outcome, DRAW_WINNER);
    EXPECT_EQ(levels(), (std::vector<int>{10, 10, 10, 20, 10}));
}

TEST_F(DrawTest, EqualLevelsMakeACandidateAtThatLevelAWinner)
{
    load(synthetic_users(3, 0));
    DrawRng rng = rng_giving(1, 3);
    reset_winner_level(console, *table, 0, 0);
    const DrawResult result = draw_winner(console, *table, 0, 0, rng);
    EXPECT_EQ(result.outcome, DRAW_WINNER);
    EXPECT_EQ(levels(), (std::vector<int>{0, 0, 0}));
}

TEST_F(DrawTest, EmptyTableDrawsNoNumberAndHasNoWinner)
{
    load(Bytes{});
    DrawRng rng{};
    rng_seed(rng, 7);
    const DrawResult result = draw_winner(console, *table, 10, 20, rng);
    EXPECT_EQ(result.outcome, DRAW_NO_WINNER);
    EXPECT_EQ(result.lucky_number, 0);
    EXPECT_EQ(rng.state, 7U);  // no value taken
    EXPECT_EQ(platform.screen, "\nChecking to see if we have a winner today.\n");
}

}  // namespace
