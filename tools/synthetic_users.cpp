/*
 * Fills a record with a byte pattern based on its number, then lays the name and level over it.
 */
#include "synthetic_users.h"

#include <cstdio>
#include <cstring>

void make_synthetic_record(int number, std::int16_t level, UserRecord& record)
{
    for (std::size_t i = 0; i < USER_RECORD_SIZE; ++i)
        record.bytes[i] = static_cast<unsigned char>((static_cast<std::size_t>(number) * 31U + i * 7U + 1U) & 0xFFU);
    char name[32];
    const int length = std::snprintf(name, sizeof name, "SYNTHETIC USER %d", number);
    // Copies no terminating zero, so the pattern resumes right after the name.
    if (length > 0)
        std::memcpy(record.bytes, name, static_cast<std::size_t>(length));
    set_record_seclvl(record, level);
}
