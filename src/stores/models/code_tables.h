#pragma once

#include <QList>

#include <array>
#include <utility>

// A fixed, ordered table from a range or rate to the code the device speaks.
template <std::size_t N> struct CodeTable {
    std::array<std::pair<int, int>, N> entries; // (range or rate, code), in table order
    int defaultKey;

    // The code for `key`; a key missing from the table gives code 0.
    constexpr int codeFor(int key) const
    {
        for (const auto &[k, code] : entries)
            if (k == key)
                return code;
        return 0;
    }

    // Whether the device speaks `code` for one of the keys.
    constexpr bool hasCode(int code) const
    {
        for (const auto &[k, c] : entries)
            if (c == code)
                return true;
        return false;
    }

    // The first key, in table order, whose code is `code`; none gives defaultKey.
    constexpr int keyFor(int code) const
    {
        for (const auto &[k, c] : entries)
            if (c == code)
                return k;
        return defaultKey;
    }

    QList<int> keys() const
    {
        QList<int> out;
        for (const auto &entry : entries)
            out.append(entry.first);
        return out;
    }
};

inline constexpr CodeTable<4> accScaleCodes{{{{2, 0}, {4, 1}, {8, 2}, {16, 3}}}, 2};
inline constexpr CodeTable<4> gyrScaleCodes{{{{250, 0}, {500, 1}, {1000, 2}, {2000, 3}}}, 250};
inline constexpr CodeTable<10> dataRateCodes{{{{1, 0x10},
                                               {5, 0x11},
                                               {10, 0},
                                               {20, 1},
                                               {40, 0x13},
                                               {50, 2},
                                               {100, 3},
                                               {200, 4},
                                               {500, 5},
                                               {1000, 6}}},
                                             10};
