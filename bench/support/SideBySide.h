// Side-by-side figures for a benchmark: our path and a reference run pair by
// pair, the order swapped every pair so that neither side always meets warm
// caches or a quiet machine first. Prints min/median/max of both sides and the
// ratio of the medians, with the lowest and highest load average seen while
// the runs went on.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

inline Spread spreadOf(std::vector<double> values)
{
    Spread spread;
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    spread.min = values.front();
    spread.max = values.back();
    const size_t middle = values.size() / 2;
    spread.median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return spread;
}

// The one-minute load average, for the machine's state beside each figure.
inline double loadAverage()
{
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1;
        std::fclose(file);
    }
    return load;
}

class SideBySide {
public:
    static constexpr int DEFAULT_PAIRS = 7;

    SideBySide(std::string title, std::string oursName, std::string referenceName, std::string unit = "ms")
        : m_title(std::move(title))
        , m_oursName(std::move(oursName))
        , m_referenceName(std::move(referenceName))
        , m_unit(std::move(unit))
    {
    }

    // Each run returns its figure in the unit given; a negative figure marks a
    // failed run, which is counted and left out of the spread.
    void runPairs(int pairs, const std::function<double()>& ours, const std::function<double()>& reference)
    {
        for (int pair = 0; pair < pairs; ++pair) {
            if (pair % 2 == 0) {
                addOurs(ours());
                addReference(reference());
            } else {
                addReference(reference());
                addOurs(ours());
            }
        }
    }

    void addOurs(double value) { add(m_ours, value); }
    void addReference(double value) { add(m_reference, value); }

    Spread ours() const { return spreadOf(m_ours); }
    Spread reference() const { return spreadOf(m_reference); }
    double ratio() const { return reference().median > 0 ? ours().median / reference().median : 0; }
    int failures() const { return m_failures; }

    // The load average's lowest and highest value seen at the end of a run.
    Spread load() const { return spreadOf(m_loads); }

    void print() const
    {
        const Spread a = ours();
        const Spread b = reference();
        const Spread loads = load();
        std::printf("%s (%zu+%zu runs, pairs alternating, load %.2f to %.2f)\n", m_title.c_str(), m_ours.size(), m_reference.size(),
            loads.min, loads.max);
        std::printf("  %-28s min %9.2f  median %9.2f  max %9.2f %s\n", m_oursName.c_str(), a.min, a.median, a.max, m_unit.c_str());
        std::printf("  %-28s min %9.2f  median %9.2f  max %9.2f %s\n", m_referenceName.c_str(), b.min, b.median, b.max, m_unit.c_str());
        std::printf("  ratio of medians (ours / reference): %.2f%s\n", ratio(), m_failures ? "  (SOME RUNS FAILED)" : "");
        std::fflush(stdout);
    }

private:
    void add(std::vector<double>& values, double value)
    {
        m_loads.push_back(loadAverage());
        if (value < 0)
            ++m_failures;
        else
            values.push_back(value);
    }

    std::string m_title;
    std::string m_oursName;
    std::string m_referenceName;
    std::string m_unit;
    std::vector<double> m_ours;
    std::vector<double> m_reference;
    std::vector<double> m_loads;
    int m_failures = 0;
};

} // namespace bench
