// Keys of the node's own: a key file whose key holds another's object is replaced, and what the
// node made under its keys is recorded.
#include "nodecheck.h"

#include "noderecord.h"
#include "pelmora.h"
#include "systemtables.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSharedMemory>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nodecheck {

namespace {

constexpr int kSegment = static_cast<int>(Ipc::Segment);
constexpr int kLock = static_cast<int>(Ipc::Lock);
// New key files tried for one key: each has a new inode number, so a new key, and another's object
// sits under one of them only by rare chance.
constexpr int kTries = 64;
constexpr int kNoFreeKey = -1;
constexpr int kOthersKeyFile = -2;

unsigned segmentOf(const Pelmora &view, const TShMPointer *d)
{
    if (d >= view.dataAreas && d < view.dataAreas + station::kAreaCount)
        return static_cast<unsigned>(d - view.dataAreas);
    return station::kAreaCount + static_cast<unsigned>(d - view.phyAreas);
}

const TShMPointer &segment(const Pelmora &view, unsigned s)
{
    return s < station::kAreaCount ? view.dataAreas[s] : view.phyAreas[s - station::kAreaCount];
}

key_t keyOf(const QByteArray &file) { return ::ftok(file.constData(), 'Q'); }

// The key file of a segment's object of the given kind; the handle's key must be set.
QByteArray keyFile(const TShMPointer &d, int kind)
{
    const QString file = d.pShareMemory->nativeKey();
    return QFile::encodeName(kind == kSegment ? file : lockKeyFile(file));
}

// The id of the object of that kind under key, or -1.
int objectUnder(int kind, key_t key)
{
    return kind == kSegment ? ::shmget(key, 0, 0) : ::semget(key, 0, 0);
}

void removeObject(int kind, int id)
{
    if (kind == kSegment)
        ::shmctl(id, IPC_RMID, nullptr);
    else
        ::semctl(id, 0, IPC_RMID);
}

// The start of the names of the new files that a key search of the node tries; six letters or
// digits follow.
QByteArray searchPrefix(unsigned node) { return ".SMNode" + QByteArray::number(node) + "Key"; }

// A new file beside the key file, for a key of its own: 0, or the system's reason.
int candidate(const QByteArray &file, unsigned node, QByteArray *made)
{
    *made = file.left(file.lastIndexOf('/') + 1) + searchPrefix(node) + "XXXXXX";
    const int fd = ::mkostemp(made->data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// Gives the file a new name of the key search's kind in place, so that no new inode is needed and a
// full folder takes it too; the new name, or empty where the filesystem cannot rename without
// replacing (it then takes the file made for it, as candidate() makes one).
QByteArray renamedAside(const QByteArray &file, unsigned node)
{
    static const char kMade[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < kTries; ++tries) {
        QByteArray aside = file.left(file.lastIndexOf('/') + 1) + searchPrefix(node);
        for (int i = 0; i < 6; ++i)
            aside += kMade[QRandomGenerator::global()->bounded(static_cast<int>(sizeof kMade - 1))];
        if (::renameat2(AT_FDCWD, file.constData(), AT_FDCWD, aside.constData(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            break;
    }
    return QByteArray();
}

// Removes a key file that keys no object of that kind; whether it went.
bool removeUnused(const QByteArray &file, int kind)
{
    const key_t key = keyOf(file);
    return key != -1 && objectUnder(kind, key) < 0 && errno == ENOENT && ::unlink(file.constData()) == 0;
}

QString keyFault(int error, uid_t owner, const std::vector<unsigned> &segments)
{
    const QString names = segmentNames(segments);
    const QString folder = tempFolder();
    switch (error) {
    case kNoFreeKey:
        return QStringLiteral("%1 cannot be created: each of %2 new key files in %3 gave a key that holds what "
                              "another program or node made; name another folder in TMPDIR")
            .arg(names)
            .arg(kTries)
            .arg(folder);
    case kOthersKeyFile:
        if (segments.size() == 1)
            return QStringLiteral("%1 cannot be created: one of its key files in %2 is a file of %3, which this user "
                                  "may not replace; have %3 remove it, or name another folder in TMPDIR")
                .arg(names, folder, ownerName(owner));
        return QStringLiteral("%1 cannot be created: some of their key files in %2 are files of %3, which this user "
                              "may not replace; have %3 remove them, or name another folder in TMPDIR")
            .arg(names, folder, ownerName(owner));
    default:
        return folderFault(folder, error) + QStringLiteral("; so %1 cannot be created").arg(names);
    }
}

} // namespace

SegmentKeys::SegmentKeys() = default;

SegmentKeys::~SegmentKeys() { delete record_; }

// Removes what a key search or a stop of the node that a kill cut off left in the folder: regular files
// of the node's search names that show as this user's, as the held lock file shows, alone, never
// followed. What the record names under such a file's key, and no key file of the node gives, goes
// first: a set made for a new key file that the kill kept from its place, or one whose key file the
// stop had put aside. Nothing else finds it.
void SegmentKeys::removeSearchLeftovers(const QByteArray &folder)
{
    const QByteArray prefix = searchPrefix(node_);
    // The letters and digits that mkostemp puts in.
    const auto asMade = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        const QByteArray rest = name.mid(prefix.size());
        struct stat st {};
        if (!name.startsWith(prefix) || rest.size() != 6 || !std::all_of(rest.begin(), rest.end(), asMade) ||
            ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            !record_->shownAsThisUsers(st))
            continue;
        const key_t key = keyOf(folder + '/' + name);
        for (const Made &m : record_->entries())
            if (key != -1 && m.key == key && NodeRecord::holds(m) && !givenByAKeyFile(key))
                removeObject(static_cast<int>(m.kind), m.id);
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

bool SegmentKeys::givenByAKeyFile(key_t key) const
{
    for (unsigned s = 0; s < kSegments; ++s)
        for (Ipc kind : {Ipc::Segment, Ipc::Lock})
            if (NodeRecord::keyNow(node_, kind, s) == key)
                return true;
    return false;
}

QString SegmentKeys::begin(unsigned node)
{
    node_ = node;
    unsaved_ = 0;
    delete record_;
    record_ = new NodeRecord(node);
    record_->load();
    if (QString unkept = record_->make(); !unkept.isEmpty())
        return unkept;
    // The node's lock is held: no search of the node runs meanwhile.
    removeSearchLeftovers(QFile::encodeName(tempFolder()));
    // What another boot or namespace left goes: entries are added at the end from now on.
    unsaved_ = record_->save();
    return QString();
}

void SegmentKeys::note(int kind, unsigned s, int id)
{
    Made made;
    if (!NodeRecord::ofSelf(static_cast<Ipc>(kind), s, id, &made))
        return;
    record_->add(made);
    // At once: a kill before the record names it would leave it to nobody.
    if (const int error = record_->append(made); error != 0 && unsaved_ == 0)
        unsaved_ = error;
}

bool SegmentKeys::own(int kind, unsigned s, key_t key, int id) const
{
    for (const Made &m : record_->entries())
        if (m.kind == static_cast<Ipc>(kind) && m.s == s && m.key == key && m.id == id)
            return NodeRecord::holds(m);
    return false;
}

void SegmentKeys::remember(const QByteArray &file, int kind)
{
    for (const auto &made : madeFiles_)
        if (made.first == file)
            return;
    madeFiles_.emplace_back(file, kind);
}

// 1 when the key holds nothing (a lock set is then made under it at once, so no other process can
// make one in between; the framework takes it over as it creates the segment) or the node's own
// object of that kind for segment s; 0 when it holds another's; else the system's reason.
int SegmentKeys::acceptable(int kind, unsigned s, key_t key)
{
    if (kind == kLock) {
        const int made = ::semget(key, 1, 0600 | IPC_CREAT | IPC_EXCL);
        if (made >= 0) {
            madeSets_[made] = key;
            note(kind, s, made);
            return 1;
        }
        if (errno != EEXIST)
            return 1; // the framework meets the same refusal and says why
    }
    const int id = objectUnder(kind, key);
    if (id < 0 && errno == ENOENT)
        return kind == kSegment ? 1 : 0; // a set that went meanwhile is looked for once more
    return id >= 0 && own(kind, s, key, id) ? 1 : 0;
}

int SegmentKeys::claim(const QByteArray &file, int kind, unsigned s)
{
    // Made here rather than by the framework, which would make it only as it creates: its key would
    // not have been looked at.
    const int fd =
        ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0640);
    if (fd >= 0) {
        ::close(fd);
        remember(file, kind);
    } else if (errno != EEXIST) {
        return errno;
    }
    const key_t key = keyOf(file);
    if (key == -1 && errno != ENOENT) // a link to nothing is replaced
        return errno;
    // Another user's is never used, whatever its key holds: that user may replace it at any time
    // with one whose key holds an object of theirs, which agents would then take for the area.
    struct stat found {};
    const bool others = ::lstat(file.constData(), &found) == 0 && !record_->shownAsThisUsers(found);
    if (key != -1 && !others && acceptable(kind, s, key) == 1)
        return 0;
    // New files are tried until one gives a key of the node's own, and only then put in the key
    // file's place. Those found wanting are held until then: let go, their inode numbers, and so
    // their keys, would come back to the next one (ext4 hands out freed numbers first).
    std::vector<QByteArray> held;
    int result = kNoFreeKey;
    for (int tries = 0; tries < kTries && result == kNoFreeKey; ++tries) {
        QByteArray made;
        if ((result = candidate(file, node_, &made)) != 0)
            break;
        held.push_back(made);
        const key_t newKey = keyOf(made);
        const int fits = newKey == -1 ? -errno : acceptable(kind, s, newKey);
        if (fits < 0)
            result = -fits;
        else if (fits == 0)
            result = kNoFreeKey;
        else if (::rename(made.constData(), file.constData()) == 0) {
            held.pop_back();
            remember(file, kind);
        } else {
            // A folder that keeps its files to their owners (the sticky bit of /tmp).
            result = errno == EPERM || errno == EACCES ? kOthersKeyFile : errno;
            if (result == kOthersKeyFile && ::lstat(file.constData(), &found) == 0)
                refusedOwner_ = found.st_uid;
            for (auto at = madeSets_.begin(); at != madeSets_.end(); ++at)
                if (kind == kLock && at->second == newKey) {
                    removeObject(kLock, at->first);
                    madeSets_.erase(at);
                    break;
                }
        }
    }
    for (const QByteArray &made : held)
        ::unlink(made.constData());
    return result;
}

bool SegmentKeys::ownLeftover(const TShMPointer &d, unsigned s) const
{
    const key_t key = keyOf(keyFile(d, kSegment));
    const int id = key == -1 ? -1 : objectUnder(kSegment, key);
    return id >= 0 && own(kSegment, s, key, id);
}

QStringList SegmentKeys::create(Pelmora &view, TShMPointer *first, unsigned count)
{
    // By cause, and for another user's key file by its owner.
    std::map<std::pair<int, uid_t>, std::vector<unsigned>> failed;
    for (unsigned k = 0; k < count; ++k) {
        TShMPointer &d = first[k];
        if (!d.pShareMemory) {
            view.CreateSharedMemory(&d, 1); // says so, as the view does
            continue;
        }
        const unsigned s = segmentOf(view, &d);
        d.pShareMemory->setKey(QString::fromLatin1(d.key));
        int error = kNoFreeKey;
        for (int round = 0; round < kTries && error == kNoFreeKey; ++round) {
            error = claim(keyFile(d, kLock), kLock, s);
            if (error == 0)
                error = claim(keyFile(d, kSegment), kSegment, s);
            if (error != 0)
                break;
            view.CreateSharedMemory(&d, 1);
            if (d.pData)
                note(kSegment, s, objectUnder(kSegment, keyOf(keyFile(d, kSegment))));
            // Another's segment made under the key since it was looked at: a new key again. A new
            // handle too: the old one would make its lock's key file anew on its next use, under a
            // key nobody looked at; going, it removes the set it took over, and that file, which was
            // put aside first.
            if (!d.pData && d.pShareMemory->error() == QSharedMemory::AlreadyExists && !ownLeftover(d, s)) {
                error = kNoFreeKey;
                const QByteArray aside = setAside(d, s);
                delete d.pShareMemory;
                d.pShareMemory = new QSharedMemory;
                d.pShareMemory->setKey(QString::fromLatin1(d.key));
                if (!aside.isEmpty() && !removeUnused(aside, kLock))
                    aside_.push_back(aside);
            }
        }
        if (error != 0)
            failed[{error, error == kOthersKeyFile ? refusedOwner_ : 0}].push_back(s);
    }
    QStringList lines;
    for (const auto &[cause, segments] : failed)
        lines << keyFault(cause.first, cause.second, segments);
    return lines;
}

bool SegmentKeys::exists(const Pelmora &view, const TShMPointer &d) const
{
    if (d.pData)
        return true;
    return d.pShareMemory && record_ && d.pShareMemory->error() == QSharedMemory::AlreadyExists &&
           ownLeftover(d, segmentOf(view, &d));
}

QString SegmentKeys::record(const Pelmora &view)
{
    std::vector<Made> now;
    for (unsigned s = 0; s < kSegments; ++s) {
        const TShMPointer &d = segment(view, s);
        if (!d.pShareMemory)
            continue;
        for (int kind : {kSegment, kLock}) {
            const key_t key = keyOf(keyFile(d, kind));
            Made made;
            if (key != -1 && NodeRecord::ofSelf(static_cast<Ipc>(kind), s, objectUnder(kind, key), &made))
                now.push_back(made);
        }
    }
    // In the order they were noted. What the node made before under keys that its key files no
    // longer give (key files a cleaner removed, made anew with other numbers) is left as it is, and
    // named no more: nothing tells it surely from what another node made in a namespace that came
    // back with the same number and ids.
    std::vector<Made> entries;
    for (const Made &m : record_->entries())
        for (const Made &n : now)
            if (n.kind == m.kind && n.key == m.key && n.id == m.id)
                entries.push_back(n);
    record_->setEntries(entries);
    for (const Made &n : now)
        record_->add(n);
    const int error = record_->save();
    if (error == 0 && unsaved_ == 0)
        return record_->openToOthers();
    return QStringLiteral("node %1: its record %2 cannot be written (%3): should it end without a stop, its next "
                          "start leaves what this run made under keys of its own")
        .arg(node_)
        .arg(QFile::decodeName(record_->path()), qt_error_string(error != 0 ? error : unsaved_));
}

QByteArray SegmentKeys::setAside(const TShMPointer &d, unsigned s)
{
    if (!d.pShareMemory)
        return QByteArray();
    const QByteArray file = keyFile(d, kLock);
    const key_t key = keyOf(file);
    const int id = key == -1 ? -1 : objectUnder(kLock, key);
    if (id < 0 || !own(kLock, s, key, id))
        return QByteArray();
    QByteArray aside = renamedAside(file, node_);
    if (!aside.isEmpty())
        return aside;
    if (candidate(file, node_, &aside) != 0)
        return QByteArray();
    if (::rename(file.constData(), aside.constData()) == 0)
        return aside;
    ::unlink(aside.constData());
    return QByteArray();
}

void SegmentKeys::setLocksAside(const Pelmora &view)
{
    if (!record_)
        return;
    for (unsigned s = 0; s < kSegments; ++s)
        if (const QByteArray aside = setAside(segment(view, s), s); !aside.isEmpty())
            aside_.push_back(aside);
}

void SegmentKeys::release()
{
    if (!record_)
        return;
    // The sets of segments that the framework created are gone with the creator view; these were
    // made for segments never created.
    for (const auto &[id, key] : madeSets_) {
        Made made;
        if (NodeRecord::ofSelf(Ipc::Lock, 0, id, &made) && made.key == key)
            removeObject(kLock, id);
    }
    madeSets_.clear();
    for (const auto &[file, kind] : madeFiles_)
        removeUnused(file, kind);
    madeFiles_.clear();
    // A set still there keeps the file that gives its key, for the next start.
    for (const QByteArray &file : aside_)
        removeUnused(file, kLock);
    aside_.clear();
    // Agents may keep segments of the node after a stop: the next start takes them on.
    std::vector<Made> left;
    for (const Made &m : record_->entries())
        if (NodeRecord::holds(m))
            left.push_back(m);
    record_->setEntries(left);
    if (left.empty())
        record_->remove();
    else
        record_->save();
    delete record_;
    record_ = nullptr;
}

} // namespace nodecheck
