// Integer conversions for numbers that the client writes into the host description as text
// (device lists, version texts). The client's texts come from drivers and users, so a number may
// be of any length: every conversion here saturates at the int range instead of overflowing.
#pragma once

#include <climits>

// Limits v to [INT_MIN, INT_MAX].
int clamp_to_int(long long v);

// Reads a base-10 integer at text the way "%d" does (leading white space, an optional sign,
// digits) and clamps it to the int range. True with value set and text advanced past the digits;
// false, with both unchanged, when no digit follows.
bool scan_clamped_int(const char*& text, int& value);

// atoi with the clamp: the value of the leading integer of text, 0 when there is none.
int clamped_atoi(const char* text);
