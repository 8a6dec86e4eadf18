// Fetching a table that the system hands over after a size query (portable).
#ifndef QUELTO_CORE_SIZED_TABLE_H
#define QUELTO_CORE_SIZED_TABLE_H

#include <stdint.h>

constexpr uint32_t error_not_enough_memory = 8;
constexpr uint32_t error_invalid_data = 13;
constexpr uint32_t error_insufficient_buffer = 122;

// The most fetches of one table: each one that finds the table grown since the call before
// makes one more. A few cover addresses that adapters get one after another while the bar
// starts; a table that still grows after them is given up rather than chased.
constexpr uint32_t sized_table_fetches = 4;

// The system's call: fills `buffer` of `*length` bytes (none, with 0, to ask the length) and
// returns 0, or 122 with the length it needs in `*length`, or another error code.
typedef uint32_t (*SizedTableCall)(void* context, void* buffer, uint32_t* length);

// Asks the length of the table, then fetches it into a buffer of that length. When the fetch
// answers 122 with a larger length, the table grew between the two calls (an adapter got its
// address meanwhile): the buffer grows to that length and the fetch is made again, at most
// `sized_table_fetches` fetches in all. Returns 0 with the table in `*table` (from malloc, for
// the caller to free). Otherwise `*table` is none and the result is the code that ended it: the
// size query's answer when it was not 122 (13 for a success without a buffer, which gave no
// table), a fetch's error, 122 when the table outgrew every fetch or a fetch asked for no more
// room than it had, 8 when out of memory.
uint32_t fetch_sized_table(SizedTableCall call, void* context, void** table);

// The same into a buffer that the caller keeps from one fetch to the next (`*buffer` of
// `*capacity` bytes, from malloc; none and 0 at first), for a table read again and again: a
// table that fits takes one call, with no size query. The buffer grows (by realloc) when the
// table needs more, within the same bound of fetches; it is the caller's to free. Returns 0 with
// the table in `*buffer`, else the code that ended it as above.
uint32_t fetch_sized_table_into(SizedTableCall call, void* context, void** buffer, uint32_t* capacity);

#endif
