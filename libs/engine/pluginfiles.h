// Plug-in files are checked before the system's loader maps them: a file cut short by an
// interrupted copy, damaged on a worn card or built for another machine would otherwise crash the
// station inside the loader, at every start again.
#pragma once

#include <QString>

#include <vector>

namespace pluginfiles {

// A name of the plug-in that is a directory entry the system cannot follow (a link to nothing, a
// loop of links), and why.
struct Unfollowed {
    QString entry;
    QString reason;
};

// The file the library loader takes for "<dir>/Vam<N>": the first of the name itself, with ".so",
// with "lib", with both, that exists (folders included, as the loader stops at those too). Empty
// when there is none; then *unfollowed, when given, holds the first of these names that is an entry
// that cannot be followed (empty when none is).
QString resolve(const QString &base, Unfollowed *unfollowed = nullptr);

// Why the file is no whole shared object for this build (another class, byte order or machine,
// header tables or loadable segments beyond its end) or defines its entry VamALG as no function,
// or an empty string when it is none of these.
QString headerFault(const QString &path);

// Loads the files in turn in a child process, which ends with them: the reason for each file at
// which the loader crashed, ended the process or stalled, an empty string for every other. The
// child holds none of the parent's signal handlers and descriptors.
// A child that dies is followed by a new one from the next file on.
std::vector<QString> trialFaults(const std::vector<QString> &paths);

// Both checks; verdicts are kept for the life of the process while a file stays unchanged (device,
// inode, size, modification time), so the nodes of one station trial-load their plug-ins once.
std::vector<QString> faults(const std::vector<QString> &paths);

} // namespace pluginfiles
