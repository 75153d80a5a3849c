#pragma once

#include <chrono>
#include <string>
#include <vector>

// The frame of every benchmark program: "--rounds N" on the command line, one sample per
// figure and round, and the median of the rounds printed as
//   <figure>: <ratio> (<detail>)
namespace Bench {

using Clock = std::chrono::steady_clock;

// --rounds N (default 7); exits with a usage message on anything else.
int roundsFromArguments(int argc, char** argv);

// Seconds that a call of work() takes.
template <class Work>
double secondsOf(Work work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values);

// One line: "<figure>: <ratio with two decimals> (<detail>)".
void printFigure(const std::string& figure, double ratio, const std::string& detail);

// "12.3 us", "4.56 ms": a duration in seconds for the detail text.
std::string duration(double seconds);

} // namespace Bench
