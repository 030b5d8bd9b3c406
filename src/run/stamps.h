// The night's stamps: the time and the date it started, as its log line
// and its journal name it, taken once when the night begins.
#pragma once

#include "platform/platform.h"

struct Stamps {
    char time_stamp[9];  // hh:mm:ss
    char date_stamp[9];  // mm/dd/yy
    LocalTime date;      // the reading the date stamp was made from
};

// Time first, then the date, in two readings of the clock.
Stamps take_stamps(Platform& platform);
