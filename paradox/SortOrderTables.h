// The candidate full orders of some language drivers, as weights per byte. Two levels: the
// primary weights of the whole texts first (the letter, whatever its case and accent), then
// the ranks of their characters as written. A character with an expansion (ä as a then e,
// ß as s then s, þ as t then h) weighs as those two letters at the first level.
#pragma once

#include <array>
#include <cstdint>

namespace pdx {

struct Collation {
    std::array<std::uint8_t, 256> primary;  // characters of one letter share it
    std::array<std::uint8_t, 256> rank;     // every character's place, all distinct
    std::array<std::uint8_t, 256> expandFirst, expandSecond;  // 0 = no expansion
};

namespace detail {
extern const Collation kIntl;         // 'intl', code page 437
extern const Collation kAnsiIntl;     // ANSIINTL, code page 1252
extern const Collation kAnsiIntl850;  // ANSII850, code page 1252
}  // namespace detail

}  // namespace pdx
