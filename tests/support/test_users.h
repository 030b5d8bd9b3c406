// User files for tests: records of a level, with some of their own, and
// records whose bytes all differ.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "synthetic_users.h"
#include "userfile/userfile.h"

using Bytes = std::vector<unsigned char>;

inline Bytes synthetic_users(int count, std::int16_t level, std::initializer_list<std::pair<int, std::int16_t>> own = {})
{
    Bytes bytes;
    UserRecord record;
    for (int i = 0; i < count; ++i) {
        std::int16_t record_level = level;
        for (const auto& [number, own_level] : own) {
            if (number == i)
                record_level = own_level;
        }
        make_synthetic_record(i, record_level, record);
        bytes.insert(bytes.end(), record.bytes, record.bytes + USER_RECORD_SIZE);
    }
    return bytes;
}

// Records whose bytes all differ, from one another and, with another board,
// from those of the first: no record can pass for another but for its level.
inline Bytes distinct_users(int count, std::int16_t level, std::initializer_list<std::pair<int, std::int16_t>> own = {},
                            int board = 0)
{
    Bytes bytes(static_cast<std::size_t>(count) * USER_RECORD_SIZE);
    for (int i = 0; i < count; ++i) {
        UserRecord record{};
        for (std::size_t b = 0; b < USER_RECORD_SIZE; ++b)
            record.bytes[b] = static_cast<unsigned char>((static_cast<std::size_t>(i) * 31U + b * 7U +
                                                          static_cast<std::size_t>(board) * 101U + 5U) & 0xFFU);
        std::int16_t record_level = level;
        for (const auto& [number, own_level] : own) {
            if (number == i)
                record_level = own_level;
        }
        set_record_seclvl(record, record_level);
        std::memcpy(bytes.data() + static_cast<std::size_t>(i) * USER_RECORD_SIZE, record.bytes, USER_RECORD_SIZE);
    }
    return bytes;
}

inline Bytes bytes_of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline std::int16_t level_at(const Bytes& file, int record)
{
    const auto offset = static_cast<std::size_t>(record) * USER_RECORD_SIZE + SECLVL_OFFSET;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(file[offset] | (file[offset + 1] << 8)));
}
