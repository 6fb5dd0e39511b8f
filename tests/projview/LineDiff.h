// The lines two texts differ in, as a diff shows them without context: "-"
// and the line for one only the first text has, "+" for one only the second
// has, in the order of the texts (a changed line is its "-" then its "+").
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline std::string LineDiff(const std::string& before, const std::string& after)
{
    const std::vector<std::string> a = SplitLines(before), b = SplitLines(after);
    // The longest common subsequence, from the ends.
    std::vector<std::vector<int>> common(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    std::string diff;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            ++i;
            ++j;
        } else if (j == b.size() || (i < a.size() && common[i + 1][j] >= common[i][j + 1])) {
            diff += "-" + a[i++] + "\n";
        } else {
            diff += "+" + b[j++] + "\n";
        }
    }
    return diff;
}
