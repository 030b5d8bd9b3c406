// Synthetic USERS.BBS records for the demo and the tests: every byte of a
// record but its level depends on the record's number, so any byte the
// night moves or changes shows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "userfile/userfile.h"

void make_synthetic_record(int number, std::int16_t level, UserRecord& record);
