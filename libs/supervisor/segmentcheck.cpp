// The node's segments and the semaphore sets that lock them: in use, left over, another user's, and
// the commands that remove them.
#include "nodecheck.h"

#include "noderecord.h"

#include "pelmora.h"
#include "systemlimits.h"
#include "systemtables.h"

#include <QFile>
#include <QSharedMemory>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

namespace nodecheck {

namespace {

// 0 when a file can be made in the temp folder, else the system's reason.
int probeTempFolder()
{
    struct stat made {};
    return madeHere(QFile::encodeName(tempFolder()), &made);
}

// The segment that holds the key of a descriptor whose key is set, if any.
bool findSegment(const SegmentTable &table, const TShMPointer &d, Segment *found)
{
    return findKey(table, d.pShareMemory->nativeKey(), found);
}

// Whether pid is the live process that made a segment at the time made: one that took the pid
// later does not count, and neither does this one, which has made nothing of the node yet. A
// process whose start cannot be read counts as the maker.
bool liveMaker(pid_t pid, long long made)
{
    if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH))
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // After the name in parentheses: the state, then field 22 of the line, the start in ticks since boot.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).simplified().split(' ');
    if (fields.size() < 20)
        return true;
    if (fields.at(0) == "Z" || fields.at(0) == "X")
        return false;
    const Row boot = field(tableRows(QStringLiteral("/proc/stat")), "btime");
    if (boot.isEmpty())
        return true;
    const long long started = boot.first().toLongLong() + fields.at(19).toLongLong() / ::sysconf(_SC_CLK_TCK);
    return started <= made + 1; // both counted in whole seconds
}

QString removalCommand(const std::vector<int> &segments, const std::vector<int> &sets = {})
{
    QString command = QStringLiteral("ipcrm");
    for (int id : segments)
        command += QStringLiteral(" -m %1").arg(id);
    for (int id : sets)
        command += QStringLiteral(" -s %1").arg(id);
    return command;
}

// Segment s of a view: area s below 47, mirror s - 47 above.
const TShMPointer &segment(const Pelmora &view, unsigned s)
{
    return s < station::kAreaCount ? view.dataAreas[s] : view.phyAreas[s - station::kAreaCount];
}

// Segment s: area s below 47, mirror s - 47 above.
std::uint32_t segmentSize(unsigned s)
{
    return station::kAreaSize[s < station::kAreaCount ? s : station::kPhyIndex[s - station::kAreaCount]];
}

// "owned by uid 54329 and made by root (mode 0600)"
QString ownership(const Segment &found)
{
    return QStringLiteral("owned by %1%2 (mode %3)")
        .arg(ownerName(found.owner), found.madeBy == found.owner
                                         ? QString()
                                         : QStringLiteral(" and made by %1").arg(ownerName(found.madeBy)))
        .arg(found.mode & 0777, 4, 8, QLatin1Char('0'));
}

enum class Cause { Segments, LargestSize, TempFolder, Locks, NotOurs, Other };

struct Fault {
    Cause cause;
    QString detail; // the system's text (the folder's fault for TempFolder); faults group by it
    std::vector<unsigned> segments;
    std::vector<int> ids; // of segments found
};

// Segments grouped by what is said of them.
class Faults {
public:
    void add(Cause cause, const QString &detail, unsigned segment, int id = -1)
    {
        for (Fault &f : list)
            if (f.cause == cause && f.detail == detail) {
                f.segments.push_back(segment);
                f.ids.push_back(id);
                return;
            }
        list.push_back(Fault{cause, detail, {segment}, {id}});
    }
    std::vector<Fault> list;
};

QString verb(const std::vector<unsigned> &segments)
{
    return segments.size() == 1 ? QStringLiteral("is") : QStringLiteral("are");
}

QString pronoun(const std::vector<unsigned> &segments)
{
    return segments.size() == 1 ? QStringLiteral("it") : QStringLiteral("them");
}

// What the record names for segment s under the key that the node's key file gives now, as the
// table shows it: the record alone is no proof either, as anyone who may write it could name any
// object there.
bool recorded(const SegmentTable &table, const NodeRecord &record, Ipc kind, unsigned s, Segment *found)
{
    Made made;
    if (!record.current(kind, s, &made))
        return false;
    const auto at = table.find(made.key);
    if (at == table.end() || at->second.id != made.id || (kind == Ipc::Segment && at->second.changed != made.made))
        return false;
    *found = at->second;
    return true;
}

// The sets that lock the node's segments and that another user made or owns, by segment.
std::map<unsigned, Segment> foreignLockSets(const NodeRecord &record)
{
    const SegmentTable locks = semaphoreTable();
    std::map<unsigned, Segment> foreign;
    for (unsigned s = 0; s < kSegments; ++s) {
        Segment found;
        if (recorded(locks, record, Ipc::Lock, s, &found) && (found.owner != ::geteuid() || found.madeBy != ::geteuid()))
            foreign[s] = found;
    }
    return foreign;
}

QStringList lockLines(const std::map<unsigned, Segment> &sets)
{
    Faults foreign;
    for (const auto &[s, found] : sets)
        foreign.add(Cause::NotOurs, ownership(found), s, found.id);
    QStringList lines;
    for (const Fault &f : foreign.list) {
        const bool one = f.segments.size() == 1;
        lines << QStringLiteral("the %1 that %2 %3 %4 %5, not by this user; remove %6 as that user or root with: %7, "
                                "or run the controller as that user")
                     .arg(one ? QStringLiteral("semaphore set") : QStringLiteral("semaphore sets"),
                          one ? QStringLiteral("locks") : QStringLiteral("lock"), segmentNames(f.segments),
                          verb(f.segments), f.detail, pronoun(f.segments), removalCommand({}, f.ids));
    }
    return lines;
}

} // namespace

QStringList segmentsInUse(unsigned node)
{
    // Only what the node made is looked at: whatever else sits under its keys is another's, which
    // the node leaves alone and moves away from.
    NodeRecord record(node);
    record.load();
    Faults inUse, foreign;
    std::vector<unsigned> all;
    unsigned attachedAreas = 0;
    const uid_t self = ::geteuid();
    const SegmentTable segments = segmentTable();
    std::map<unsigned, Segment> foreignSets = foreignLockSets(record);
    for (unsigned s = 0; s < kSegments; ++s) {
        Segment found;
        if (!recorded(segments, record, Ipc::Segment, s, &found))
            continue;
        all.push_back(s);
        attachedAreas += s < station::kAreaCount && found.attached > 0;
        // A maker in another PID namespace reads as 0.
        if (found.maker > 0 && liveMaker(found.maker, found.changed))
            inUse.add(Cause::Other, QString::number(found.maker), s, found.id);
        // The node's own, yet given to another user since: whoever owns it can read and write it.
        if (found.owner != self || found.madeBy != self)
            foreign.add(Cause::NotOurs, ownership(found), s, found.id);
    }
    QStringList lines;
    for (const Fault &f : inUse.list)
        lines << QStringLiteral("%1 %2 in use: process %3, which made %4, still runs; stop it first")
                     .arg(segmentNames(f.segments), verb(f.segments), f.detail, pronoun(f.segments));
    // Agents stay attached to a few areas that a controller killed outright left, and a restart takes
    // those on; a running controller's creator view keeps every area attached for its whole life.
    if (lines.isEmpty() && attachedAreas == station::kAreaCount)
        lines << QStringLiteral("%1 are in use: every area is attached, as by a running controller (its maker has "
                                "ended or is out of sight); stop it first")
                     .arg(segmentNames(all));
    if (!lines.isEmpty())
        return lines;
    for (const Fault &f : foreign.list) {
        // A foreign segment's foreign lock goes with it, in the same command.
        std::vector<int> sets;
        for (unsigned s : f.segments)
            if (const auto at = foreignSets.find(s); at != foreignSets.end()) {
                sets.push_back(at->second.id);
                foreignSets.erase(at);
            }
        lines << QStringLiteral("%1 %2 %3, not by this user; remove %4 as that user or root with: %5, or run the "
                                "controller as that user")
                     .arg(segmentNames(f.segments), verb(f.segments), f.detail, pronoun(f.segments),
                          removalCommand(f.ids, sets));
    }
    return lines + lockLines(foreignSets);
}

QStringList segmentFaults(const Pelmora &creator)
{
    const SegmentTable segments = segmentTable();
    Faults faults;
    QStringList lines;
    NodeShare node;
    node.total = station::kAreaCount + station::kPhyCount;
    for (unsigned s = 0; s < node.total; ++s) {
        const TShMPointer &d = segment(creator, s);
        const std::uint32_t size = segmentSize(s);
        node.pages += pagesOf(size);
        if (d.pData) {
            ++node.existing;
            node.existingPages += pagesOf(size);
            continue;
        }
        // Not tried: the mirrors follow only areas that all exist.
        if (!d.pShareMemory)
            continue;
        switch (d.pShareMemory->error()) {
        case QSharedMemory::AlreadyExists: {
            Segment found;
            if (!findSegment(segments, d, &found)) {
                faults.add(Cause::Other, d.pShareMemory->errorString(), s);
                break;
            }
            ++node.existing;
            node.existingPages += pagesOf(found.size);
            // A segment of the full size is the one a controller killed outright left: taken on, when
            // this user may write it.
            if (found.size < static_cast<long long>(size)) {
                lines << QStringLiteral("the segment %1 left by an earlier run has %2 bytes, %3 expected; "
                                        "remove it with: ipcrm -m %4")
                             .arg(QString::fromLatin1(d.key))
                             .arg(found.size)
                             .arg(size)
                             .arg(found.id);
            } else if (void *at = ::shmat(found.id, nullptr, 0); at == reinterpret_cast<void *>(-1)) {
                faults.add(Cause::NotOurs,
                           QStringLiteral("%1 (mode %2)")
                               .arg(ownerName(found.owner))
                               .arg(found.mode & 0777, 4, 8, QLatin1Char('0')),
                           s, found.id);
            } else {
                ::shmdt(at);
            }
            break;
        }
        case QSharedMemory::OutOfResources:
            faults.add(Cause::Segments, d.pShareMemory->errorString(), s);
            break;
        case QSharedMemory::InvalidSize:
            faults.add(Cause::LargestSize, d.pShareMemory->errorString(), s);
            break;
        default: {
            const int folderError = probeTempFolder();
            if (folderError != 0)
                faults.add(Cause::TempFolder, folderFault(tempFolder(), folderError), s);
            else
                faults.add(Cause::Locks, d.pShareMemory->errorString(), s);
            break;
        }
        }
    }

    for (const Fault &f : faults.list) {
        // "areas 43 to 46 cannot be created (the system's reason)"
        const QString names = QStringLiteral("%1 cannot be created (%2)").arg(segmentNames(f.segments), f.detail);
        switch (f.cause) {
        case Cause::Segments:
            lines << segmentsFault(names, node);
            break;
        case Cause::LargestSize: {
            std::uint32_t largest = 0;
            for (unsigned s : f.segments)
                largest = std::max(largest, segmentSize(s));
            lines << largestSegmentFault(names, largest);
            break;
        }
        case Cause::TempFolder:
            lines << f.detail + QStringLiteral("; so %1 cannot be created").arg(segmentNames(f.segments));
            break;
        case Cause::Locks: {
            const QString sets = semaphoreSetsFault(names, node);
            lines << (sets.isEmpty() ? names : sets);
            break;
        }
        case Cause::NotOurs: {
            lines << QStringLiteral("%1 left by an earlier run %2 owned by %3, and this user may not write %4; remove "
                                    "%4 as that user with: %5, or run the controller as that user")
                         .arg(segmentNames(f.segments), verb(f.segments), f.detail, pronoun(f.segments),
                              removalCommand(f.ids));
            break;
        }
        case Cause::Other:
            lines << names;
            break;
        }
    }
    return lines;
}

} // namespace nodecheck
