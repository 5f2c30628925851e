// Program folders whose names hold what a path pattern could mistake for its own: place markers,
// blanks and non-ASCII characters. Every file of the station must still be found below them.
#pragma once

#include <QString>

#include <ostream>
#include <string>

namespace programfolders {

struct Folder {
    const char *label; // the case's name in the test list
    const char *name;  // UTF-8
};

inline constexpr Folder kFolders[] = {
    {"PercentTwo", "st%2x"},
    {"PercentOne", "st%1"},
    {"Markers", "%3%L1 %99%"},
    {"Blanks", "a b  c"},
    {"NonAscii", "站点 Ünïcode"},
};

inline void PrintTo(const Folder &folder, std::ostream *out) { *out << '"' << folder.name << '"'; }

inline QString name(const Folder &folder) { return QString::fromUtf8(folder.name); }

// For INSTANTIATE_TEST_SUITE_P: the cases are named by their labels.
struct Label {
    template <class Info>
    std::string operator()(const Info &info) const
    {
        return info.param.label;
    }
};

} // namespace programfolders
