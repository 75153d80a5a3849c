/*
 * Parses the round count, takes medians, and formats the figure lines and durations that the
 * benchmark programs print.
 */
#include "BenchRounds.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Bench {

int roundsFromArguments(int argc, char** argv)
{
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        // Only --rounds followed by a value is accepted; a trailing --rounds with no value, or any
        // other argument, prints usage and exits with status 2.
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            continue;
        }
        std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
        std::exit(2);
    }
    // atoi gives 0 for text that is not a number, and the clamp turns that or a negative count
    // into one round.
    return std::max(1, rounds);
}

double median(std::vector<double> values)
{
    // Empty input gives 0; an even count averages the two middle values, so {1, 2, 3, 4} gives
    // 2.5.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

void printFigure(const std::string& figure, double ratio, const std::string& detail)
{
    std::printf("%s: %.2f (%s)\n", figure.c_str(), ratio, detail.c_str());
    std::fflush(stdout);
}

std::string duration(double seconds)
{
    char text[32];
    if (seconds < 1e-3)
        std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    else if (seconds < 1)
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

} // namespace Bench
