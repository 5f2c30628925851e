// A node that cannot have all its areas, mirrors and threads, or that another controller runs, is
// not run. Each case starts the real controller from a copy of the program directory inside IPC,
// network and mount namespaces of its own, where the case shrinks a kernel limit, mounts a temp
// folder that refuses files or numbers them as it reads them, leaves a segment behind, limits the
// processes or the memory of the controller, runs it as another user (setpriv), names the program
// directory in Latin-1, puts something foreign in place of a lock file or runs a first controller
// of the node. The controller names the cause in one line, exits with code 1 and leaves no
// segment, semaphore or file of its own, and nothing of the first controller changes; a shell in
// the same namespaces then reports what is left. The take-over cases run the node after what an
// earlier run left. Nothing here is seen from outside the namespaces, so the cases need no node-1
// lock.
#include "childprogram.h"
#include "controllerfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

enum class Temp { Private, SystemTmp }; // TMPDIR = a folder of the case; TMPDIR unset, so /tmp

struct Refusal {
    const char *label;
    // Shell lines run in the namespaces before the controller starts; "first" starts another
    // controller there (its pid in $first), "later" adds a process to end with the case.
    const char *setup;
    // Of the one cause line; "%T" stands for the temp folder, "%B" for the case's folder, "%P" for
    // the first controller's pid, "%R" for the command that removes the leftover segment; a piece
    // that begins with "!" must not stand in it.
    std::vector<const char *> pieces;
    Temp temp;
    bool ofTheNode;   // the node is refused, after "Quillon star Working"; else the program before it
    bool leftover;    // a segment made by a process that has ended is there before the controller starts
    unsigned uid;     // the controller's user; 0: root
    const char *runner; // the command it runs through (prlimit, unshare), if any
};

// QTemporaryDir makes its folder 0700: an unprivileged controller needs its copy and temp folder.
const char *const kHandOver =
    "chown -R %1:%1 \"$SR_PROG\" \"$SR_TMP\" && chmod 755 \"$SR_BASE\" || skip cannot hand the copy to uid %1\n";
const char *const kUnprivileged = "setpriv --reuid=%1 --regid=%1 --clear-groups";

// Another controller of node 1 runs, from a copy of its own with the same temp folder.
#define FIRST_FROM_A_COPY \
    "cp -a \"$SR_PROG\" \"$SR_BASE/copy\" && first \"$SR_BASE/copy\" \"$SR_TMP\" || broken no copy\n"
// A user who may run the node: the temp folder is open to everyone, as /tmp is.
#define SHARED_TEMP "chmod 1777 \"$SR_TMP\" && chmod 755 \"$SR_BASE\" || broken cannot open the temp folder\n"

// VamData as a FUSE view of the folder vamdata that sets owners and modes as options say.
#define VAMDATA_VIEW(options)                                                                                  \
    "command -v bindfs > /dev/null || skip no bindfs\n"                                                          \
    "bindfs -f " options " \"$SR_BASE/vamdata\" \"$SR_PROG/VamData\" > \"$SR_BASE/bindfs\" 2>&1 & later $!\n"      \
    "n=0; until mountpoint -q \"$SR_PROG/VamData\"; do\n"                                                         \
    "  n=$((n+1)); [ $n -lt 100 ] || skip no FUSE mount here: \"$(cat \"$SR_BASE/bindfs\")\"; sleep 0.1\n"        \
    "done\n"

// The program copy and the temp folder on a btrfs filesystem of the case's own.
#define ON_BTRFS                                                                                               \
    "command -v mkfs.btrfs > /dev/null || skip no mkfs.btrfs\n"                                                  \
    "truncate -s 200M \"$SR_BASE/btrfs.img\" && mkfs.btrfs -q \"$SR_BASE/btrfs.img\" > /dev/null 2>&1 "          \
    "|| skip no btrfs image\n"                                                                                  \
    "mkdir \"$SR_BASE/btrfs\" && mount -o loop \"$SR_BASE/btrfs.img\" \"$SR_BASE/btrfs\" 2> /dev/null "           \
    "|| skip no btrfs mount here\n"                                                                             \
    "mountpoint -q \"$SR_BASE/btrfs\" || broken the btrfs image is not mounted\n"                                \
    "mv \"$SR_PROG\" \"$SR_BASE/btrfs/program\" && SR_PROG=$SR_BASE/btrfs/program && SR_TMP=$SR_BASE/btrfs/tmp && " \
    "mkdir \"$SR_TMP\" && export TMPDIR=$SR_TMP || broken no copy on btrfs\n"

// Two subvolumes p1 and p2 of a btrfs filesystem of the case's own, each with a program copy and a
// temp folder made alike, so that the files a controller makes there get the same inode numbers;
// the lock table shows both under the filesystem's one device. The case runs in p1.
#define ON_BTRFS_SUBVOLUMES                                                                                    \
    "command -v mkfs.btrfs > /dev/null && command -v btrfs > /dev/null || skip no btrfs tools\n"                  \
    "truncate -s 200M \"$SR_BASE/btrfs.img\" && mkfs.btrfs -q \"$SR_BASE/btrfs.img\" > /dev/null 2>&1 "          \
    "|| skip no btrfs image\n"                                                                                  \
    "mkdir \"$SR_BASE/btrfs\" && mount -o loop \"$SR_BASE/btrfs.img\" \"$SR_BASE/btrfs\" 2> /dev/null "           \
    "|| skip no btrfs mount here\n"                                                                             \
    "mountpoint -q \"$SR_BASE/btrfs\" || broken the btrfs image is not mounted\n"                                \
    "P2=$SR_BASE/btrfs/p2\n"                                                                                     \
    "btrfs subvolume create \"$SR_BASE/btrfs/p1\" > /dev/null && btrfs subvolume create \"$P2\" > /dev/null && "   \
    "mv \"$SR_PROG\" \"$SR_BASE/btrfs/p1/program\" && SR_PROG=$SR_BASE/btrfs/p1/program && "                     \
    "SR_TMP=$SR_BASE/btrfs/p1/tmp && mkdir \"$SR_TMP\" && export TMPDIR=$SR_TMP && "                             \
    "cp -a \"$SR_PROG\" \"$P2/program\" && mkdir \"$P2/tmp\" || broken no subvolumes with a copy each\n"

// Node 1 runs in p2 too, in IPC and network namespaces of its own; the lock file beside its saved
// files and p1's bear the same inode number. The first controller in p1, if any, stays "first".
#define STATION_IN_P2                                                                                          \
    "a=$first; first \"$P2/program\" \"$P2/tmp\" 'unshare --ipc --net --'; later \"$first\"; first=$a\n"          \
    "[ -z \"$a\" ] || { echo \"${m}first\"; echo \"$a\"; }\n"                                                    \
    "[ \"$(stat -c %i \"$SR_PROG/VamData/1#Node.lock\")\" = \"$(stat -c %i \"$P2/program/VamData/1#Node.lock\")\" ] " \
    "|| broken the lock files in p1 and p2 bear other inode numbers\n"

// In p1 a controller of the user of that uid, killed outright, left its lock files to nobody; then
// node 1 runs in p2.
#define KILLED_IN_P1_AS(uid)                                                                                   \
    ON_BTRFS_SUBVOLUMES "chown -R " #uid ":" #uid " \"$SR_PROG\" && chmod 1777 \"$SR_TMP\" && chmod 755 \"$SR_BASE\" " \
    "|| broken cannot hand the copy over\n"                                                                      \
    "first \"$SR_PROG\" \"$SR_TMP\" 'setpriv --reuid=" #uid " --regid=" #uid " --clear-groups' && "                  \
    "kill -KILL \"$first\"; wait \"$first\"; first=\n" STATION_IN_P2

#define KILL_THE_FIRST "first \"$SR_PROG\" \"$SR_TMP\" && kill -KILL \"$first\"; wait \"$first\"; first=\n"

// A first controller stopped, so that the node's files are saved, then another killed outright.
#define KILLED_AFTER_A_SAVE "first \"$SR_PROG\" \"$SR_TMP\" && stop_first && " KILL_THE_FIRST

// Empty key files of area 45's segment and set, as the user of that uid makes them.
#define PLANT_KEY_FILES(uid)                                                                                   \
    "setpriv --reuid=" #uid " --regid=" #uid " --clear-groups sh -c 'for p in sharedmemory systemsem; do "       \
    ": > \"$1/qipc_${p}_SMNodeVam$(printf %s SMNode1Vam45 | sha1sum | cut -c1-40)\" || exit 1; done' "             \
    "plant \"$SR_TMP\" "

#define NOBODY "--force-user=nobody --force-group=nogroup"
// As a FAT card mounted with uid= of the user who runs the station and fmask=022 shows its files.
#define THIS_USER_0755 "--force-user=\"$(id -un)\" --force-group=\"$(id -gn)\" --perms=0755"
// Every inode of the tmpfs below the view taken.
#define FILL_VAMDATA "fill \"$SR_BASE/vamdata\"\n"
#define SMALL_VAMDATA                                                                                          \
    "mkdir \"$SR_BASE/vamdata\" && mount -t tmpfs -o nr_inodes=64,size=1m tmpfs \"$SR_BASE/vamdata\" "             \
    "|| skip no tmpfs of 64 inodes\n"
// Published cycles, read as an agent would once all areas are made: then there is something to save.
#define RAN_CYCLES                                                                                             \
    "ran() {\n"                                                                                                  \
    "  [ \"$(ipcs -m | grep -c '^0x')\" -ge 51 ] && c=$($SR_EMULATOR \"$SR_PEER\" 1 read 13 32 2 2>/dev/null) &&\n"  \
    "  [ -n \"$c\" ] && [ \"$c\" != 0000 ] && [ \"$c\" != 0100 ]\n"                                                  \
    "}\n"

#define NUMBERED_AS_READ                                                                                       \
    "which numbers its files as they are read: the segments' keys are made from their key files' inode numbers", \
        "name a folder on a filesystem that keeps its files' numbers in TMPDIR, such as one on tmpfs"

const Refusal kRefusals[] = {
    {"Shmmni43",
     "echo 43 > /proc/sys/kernel/shmmni && [ \"$(cat /proc/sys/kernel/shmmni)\" = 43 ] || skip kernel.shmmni not set\n",
     {"kernel.shmmni", "43", "51"}, Temp::Private, true, false, 0, nullptr},
    {"ShmmaxBelowArea28",
     "echo 16000000 > /proc/sys/kernel/shmmax && [ \"$(cat /proc/sys/kernel/shmmax)\" = 16000000 ] "
     "|| skip kernel.shmmax not set\n",
     {"area 28", "kernel.shmmax", "16000000", "16777216"}, Temp::Private, true, false, 0, nullptr},
    // 40 sets of semaphores are fewer than the node's 51 segments need, one each.
    {"SemaphoreSets40",
     "echo '250 32000 32 40' > /proc/sys/kernel/sem && [ \"$(cut -f4 /proc/sys/kernel/sem)\" = 40 ] "
     "|| skip kernel.sem not set\n",
     {"kernel.sem", "is 40", "!memory"}, Temp::Private, true, false, 0, nullptr},
    {"TempFolderReadOnly", "mount -t tmpfs -o ro,size=1m tmpfs \"$SR_TMP\" || skip no read-only tmpfs\n",
     {"%T", "read-only"}, Temp::Private, true, false, 0, nullptr},
    {"SystemTmpReadOnly", "mount -t tmpfs -o ro,size=1m tmpfs /tmp || skip no read-only tmpfs over /tmp\n",
     {"%T", "read-only"}, Temp::SystemTmp, true, false, 0, nullptr},
    // 88 inodes: the folder itself, the lock file and the key files of 43 areas (a segment and its
    // semaphore have one each); a start makes 102 key files.
    {"TempFolderFull", "mount -t tmpfs -o nr_inodes=88,size=1m tmpfs \"$SR_TMP\" || skip no tmpfs of 88 inodes\n",
     {"%T", "full"}, Temp::Private, true, false, 0, nullptr},
    // One inode short of the folder, the lock file, the record and the 102 key files: the record is
    // made first, so the node never runs without it (a crash would leave what it made to nobody).
    {"TempFolderOneInodeShort",
     "mount -t tmpfs -o nr_inodes=104,size=1m tmpfs \"$SR_TMP\" || skip no tmpfs of 104 inodes\n",
     {"%T", "full"}, Temp::Private, true, false, 0, nullptr},
    // Something in the record's place is never written or followed, nor taken for the record.
    {"FifoAsRecord",
     "mkfifo \"$SR_TMP/SMNode1.record\" || broken no FIFO\n"
     "after='[ -p \"$SR_TMP/SMNode1.record\" ] || broken the FIFO was removed'\n",
     {"its record %T/SMNode1.record is a FIFO of root, not a file the controller made; remove it (rm "},
     Temp::Private, true, false, 0, nullptr},
    // Qt resolves a folder that does not exist, or whose name it cannot decode, to "/".
    {"TempFolderMissing", "export TMPDIR=\"$SR_BASE/none\"\n",
     {"the temp folder \"%B/none\" (TMPDIR) does not exist"}, Temp::Private, true, false, 0, nullptr},
    {"TempFolderDanglingLink", "ln -s \"$SR_BASE/none\" \"$SR_BASE/link\" && export TMPDIR=\"$SR_BASE/link\"\n",
     {"the temp folder \"%B/link\" (TMPDIR) is a link to something that does not exist"}, Temp::Private, true, false,
     0, nullptr},
    // QTemporaryDir cannot remove a folder whose name it cannot decode.
    {"TempFolderNotUtf8", "export TMPDIR=\"$SR_BASE/$(printf 't\\351')\" && mkdir \"$TMPDIR\" || broken no folder\n"
                          "after='rmdir \"$TMPDIR\" || broken the temp folder was used'\n",
     {"the temp folder \"%B/t\\xe9\" (TMPDIR) has a name that is not valid UTF-8"}, Temp::Private, true, false, 0,
     nullptr},
    // Cards whose filesystem numbers files as they are read, mounted on the temp folder: the key
    // files would give other keys once their cache is dropped. Refused before anything is made there.
    {"TempFolderOnExfatFuse",
     "command -v mkfs.exfat > /dev/null && command -v mount.exfat-fuse > /dev/null && [ -c /dev/fuse ] "
     "|| skip no exfat-fuse\n"
     "truncate -s 64M \"$SR_BASE/card.img\" && mkfs.exfat \"$SR_BASE/card.img\" > /dev/null 2>&1 || skip no exFAT image\n"
     // Run by root, exfat-fuse wants a block device; the loop device goes once it lets go of it.
     "loop=$(losetup --find --show \"$SR_BASE/card.img\") || skip no loop device\n"
     "mount.exfat-fuse -d -o uid=0,umask=022 \"$loop\" \"$SR_TMP\" > \"$SR_BASE/exfat\" 2>&1 & later $!\n"
     "n=0; until mountpoint -q \"$SR_TMP\"; do\n"
     "  n=$((n+1)); [ $n -lt 100 ] || { losetup -d \"$loop\"; skip no FUSE mount here: \"$(cat \"$SR_BASE/exfat\")\"; }\n"
     "  sleep 0.1\n"
     "done\n"
     "losetup -d \"$loop\"\n",
     {"the temp folder \"%T\" (TMPDIR) is on fuseblk (/dev/loop", NUMBERED_AS_READ}, Temp::Private, true, false, 0,
     nullptr},
    {"TempFolderOnFusefat",
     "command -v fusefat > /dev/null && command -v mkfs.vfat > /dev/null && [ -c /dev/fuse ] || skip no fusefat\n"
     "mkfs.vfat -C \"$SR_BASE/card.img\" 65536 > /dev/null || skip no vfat image\n"
     "mkdir \"$SR_BASE/card\" && fusefat -f -o rw+ \"$SR_BASE/card.img\" \"$SR_BASE/card\" > \"$SR_BASE/fusefat\" 2>&1 &"
     " later $!\n"
     "n=0; until mountpoint -q \"$SR_BASE/card\"; do\n"
     "  n=$((n+1)); [ $n -lt 100 ] || skip no FUSE mount here: \"$(cat \"$SR_BASE/fusefat\")\"; sleep 0.1\n"
     "done\n"
     // A folder on the card, which lists nothing while empty.
     "mkdir \"$SR_BASE/card/tmp\" && export TMPDIR=\"$SR_BASE/card/tmp\" || broken no folder on the card\n",
     {"the temp folder \"%B/card/tmp\" (TMPDIR) is on fuse.fusefat (fusefat)", NUMBERED_AS_READ}, Temp::Private,
     true, false, 0, nullptr},
    // The card itself, empty: its root lists nothing, not even the dots.
    {"TempFolderOnFusefatRoot",
     "command -v fusefat > /dev/null && command -v mkfs.vfat > /dev/null && [ -c /dev/fuse ] || skip no fusefat\n"
     "mkfs.vfat -F 32 -C \"$SR_BASE/card.img\" 65536 > /dev/null || skip no vfat image\n"
     "mkdir \"$SR_BASE/card\" && fusefat -f -o rw+ \"$SR_BASE/card.img\" \"$SR_BASE/card\" > \"$SR_BASE/fusefat\" 2>&1 &"
     " later $!\n"
     "n=0; until mountpoint -q \"$SR_BASE/card\"; do\n"
     "  n=$((n+1)); [ $n -lt 100 ] || skip no FUSE mount here: \"$(cat \"$SR_BASE/fusefat\")\"; sleep 0.1\n"
     "done\n"
     "export TMPDIR=\"$SR_BASE/card\"\n",
     {"the temp folder \"%B/card\" (TMPDIR) is on fuse.fusefat (fusefat)", NUMBERED_AS_READ}, Temp::Private, true,
     false, 0, nullptr},
    {"TempFolderOnKernelVfat",
     "mkfs.vfat -C \"$SR_BASE/card.img\" 65536 > /dev/null || skip no vfat image\n"
     "mount -t vfat -o loop \"$SR_BASE/card.img\" \"$SR_TMP\" 2> /dev/null || skip no vfat driver here\n",
     {"the temp folder \"%T\" (TMPDIR) is on vfat (/dev/loop", NUMBERED_AS_READ}, Temp::Private, true, false, 0,
     nullptr},
    {"TempFolderOnKernelExfat",
     "truncate -s 64M \"$SR_BASE/card.img\" && mkfs.exfat \"$SR_BASE/card.img\" > /dev/null 2>&1 || skip no exFAT image\n"
     "mount -t exfat -o loop \"$SR_BASE/card.img\" \"$SR_TMP\" 2> /dev/null || skip no exfat driver here\n",
     {"the temp folder \"%T\" (TMPDIR) is on exfat (/dev/loop", NUMBERED_AS_READ}, Temp::Private, true, false, 0,
     nullptr},
    // Another program's segment under the node's key, in a temp folder that keeps it to its owner:
    // the node may neither use it nor give its key file a new key.
    {"ForeignKeyFileThisUserMayNotReplace",
     SHARED_TEMP "chown 0:0 \"$SR_TMP\" && setpriv --reuid=54343 --regid=54343 --clear-groups \"$@\" \"$SR_LEFTOVER\" SMNode1Vam42 400 "
     "|| skip no setpriv\n",
     {"area 42 cannot be created: one of its key files in %T is a file of uid 54343, which this user may not "
      "replace; have uid 54343 remove it", "!ipcrm"},
     Temp::Private, true, true, 54344, nullptr},
    // RLIMIT_NPROC counts the tasks of a user and does not bind root; each case has its own uid so
    // that cases running side by side do not share a count.
    // A thread stack larger than the address space left: memory is the cause, and root is not
    // bound by the process limit.
    {"AddressSpaceForThreads", "", {"thread", "ulimit -v", "!ulimit -u"}, Temp::Private, true, false, 0,
     "prlimit --stack=1500000000 --as=2000000000 --"},
    {"OneTaskAllowed", "", {"thread", "ulimit -u"}, Temp::Private, true, false, 54321, "prlimit --nproc=1:1 --"},
    {"TwoTasksAllowed", "", {"thread", "ulimit -u"}, Temp::Private, true, false, 54322, "prlimit --nproc=2:2 --"},
    // Root of a user namespace of its own is bound by the process limit.
    {"RootOfAUserNamespaceOneTask", "", {"thread", "ulimit -u"}, Temp::Private, true, false, 54331,
     "unshare --user --map-root-user prlimit --nproc=1:1 --"},
    // A control group that admits one task (docker --pids-limit, systemd TasksMax).
    {"ControlGroupOfOneTask",
     "cg=$(sed -n 's/^[0-9]*:pids:/\\/sys\\/fs\\/cgroup\\/pids/p; s/^0::/\\/sys\\/fs\\/cgroup/p' /proc/self/cgroup "
     "| head -n 1)/startrefusal$$\n"
     "mkdir \"$cg\" && echo 1 > \"$cg/pids.max\" && sh -c 'echo $$ > \"$1/cgroup.procs\"' cgroup \"$cg\" "
     "|| skip no control group of its own with a pids.max\n"
     "export SR_CG=$cg; after=\"rmdir '$cg'\"\n",
     {"thread", "pids.max", "!ulimit"}, Temp::Private, true, false, 0,
     "sh -c 'echo $$ > \"$SR_CG/cgroup.procs\" && exec \"$@\"' cgroup"},
    {"ProgramDirNotUtf8",
     "latin1=\"$SR_BASE/$(printf 'st\\351 x')\" && mv \"$SR_PROG\" \"$latin1\" && SR_PROG=$latin1 "
     "|| skip cannot rename the copy\n",
     {"not valid UTF-8"}, Temp::Private, false, false, 0, nullptr},

    // The node's files are locked wherever they are reached from: another temp folder (a private
    // /tmp, a TMPDIR dropped by sudo) and another user.
    {"SameFilesOtherTempFolder", "mkdir \"$SR_BASE/tmp1\" && first \"$SR_PROG\" \"$SR_BASE/tmp1\"\n",
     {"another controller runs it (process %P)"}, Temp::Private, true, false, 0, nullptr},
    {"SameFilesOtherUser", "mkdir \"$SR_BASE/tmp1\" && first \"$SR_PROG\" \"$SR_BASE/tmp1\"\n",
     {"another controller runs it (process %P)"}, Temp::Private, true, false, 54324, nullptr},
    // On btrfs stat shows a file under its subvolume's device, the lock table under the
    // filesystem's: the holder is named all the same, of the lock beside the saved files and of the
    // one in the temp folder.
    {"SameFilesOnBtrfs", ON_BTRFS "mkdir \"$SR_BASE/btrfs/tmp1\" && first \"$SR_PROG\" \"$SR_BASE/btrfs/tmp1\"\n",
     {"another controller runs it (process %P)"}, Temp::Private, true, false, 0, nullptr},
    {"SameTempFolderOnBtrfs", ON_BTRFS FIRST_FROM_A_COPY, {"another controller runs it (process %P)"}, Temp::Private,
     true, false, 0, nullptr},
    // Node 1 runs in two subvolumes, whose lock files the table shows under the same numbers: the
    // holder named is the one in this subvolume, started before the other.
    {"HolderInAnotherSubvolumeToo", ON_BTRFS_SUBVOLUMES "first \"$SR_PROG\" \"$SR_TMP\"\n" STATION_IN_P2,
     {"another controller runs it (process %P)"}, Temp::Private, true, false, 0, nullptr},
    // Another user's lock files, left by a kill, are free, while a file under the same numbers is held
    // in the other subvolume: named with their owner and the step that clears them.
    {"FreeLockOfAnotherUserHeldNumbersInAnotherSubvolume",
     KILLED_IN_P1_AS(54365),
     {"%B/btrfs/p1/program/VamData/1#Node.lock belongs to uid 54365; no controller holds it: have uid 54365 start "
      "the node with the temp folder %B/btrfs/p1/tmp and stop it"},
     Temp::Private, true, false, 0, nullptr},
    // The same, seen by a user who cannot open the file to ask whether it is held, nor look at the
    // other subvolume's holder: the table cannot tell which file that holder holds.
    {"LockOfAnotherUserHeldNumbersInAnotherSubvolumeUnopened",
     KILLED_IN_P1_AS(54366),
     {"%B/btrfs/p1/program/VamData/1#Node.lock belongs to uid 54366; if no controller runs the node, have uid 54366 "
      "start the node with the temp folder %B/btrfs/p1/tmp and stop it"},
     Temp::Private, true, false, 54367, nullptr},
    // Its temp folder's lock file removed (a cleaner), a running node's segments are still its own.
    {"SegmentsInUse", FIRST_FROM_A_COPY "rm \"$SR_TMP/SMNode1.lock\"\n",
     {"are in use: process %P, which made them, still runs"}, Temp::Private, true, false, 0, nullptr},
    // Seen from a PID namespace of its own, the maker of the running node's segments has no pid.
    {"SegmentsInUseByProcessesOutOfSight", FIRST_FROM_A_COPY "rm \"$SR_TMP/SMNode1.lock\"\n",
     {"are in use: every area is attached, as by a running controller (its maker has ended or is out of sight)"},
     Temp::Private, true, false, 0,
     "unshare --pid --fork --mount-proc"},
    // Another user's controller runs the node from another temp folder, its holding out of this
    // PID namespace's lock table: only the kernel, asked through the file, tells it is held.
    {"FilesHeldByAnotherUserOutOfSight",
     "chown -R 54334:54334 \"$SR_PROG\" && mkdir -m 1777 \"$SR_BASE/tmp1\" && chmod 755 \"$SR_BASE\" && first "
     "\"$SR_PROG\" \"$SR_BASE/tmp1\" 'setpriv --reuid=54334 --regid=54334 --clear-groups'\n",
     {"another controller runs it", "!no controller holds it"}, Temp::Private, true, false, 0,
     "unshare --pid --fork --mount-proc"},
    // A name in the temp folder that the controller did not make is never written or followed.
    {"HardLinkAsLockFile", "echo keep > \"$SR_BASE/kept\" && ln \"$SR_BASE/kept\" \"$SR_TMP/SMNode1.lock\"\n",
     {"%T/SMNode1.lock is a hard link", "rm %T/SMNode1.lock"}, Temp::Private, true, false, 0, nullptr},
    {"FolderOfAnotherUserAsLockFile",
     SHARED_TEMP "setpriv --reuid=54325 --regid=54325 --clear-groups mkdir \"$SR_TMP/SMNode1.lock\" "
     "|| skip no setpriv\n",
     {"%T/SMNode1.lock is a folder of uid 54325, not a file the controller made; remove it as uid 54325"},
     Temp::Private, true, false, 0, nullptr},
    // Another user's file that nobody holds: named with its owner, and how to remove it.
    {"PlainFileOfAnotherUserAsLockFile",
     SHARED_TEMP "setpriv --reuid=54330 --regid=54330 --clear-groups touch \"$SR_TMP/SMNode1.lock\" "
     "|| skip no setpriv\n",
     {"%T/SMNode1.lock belongs to uid 54330; no controller holds it: remove it as uid 54330 (rm %T/SMNode1.lock)"},
     Temp::Private, true, false, 0, nullptr},
    // Another user's key files, empty: never used, as their owner may put a segment of hers under
    // them at any time; named with their owner where this user may not replace them.
    {"EmptyKeyFilesOfAnotherUser", SHARED_TEMP "chown 0:0 \"$SR_TMP\" && " PLANT_KEY_FILES(54360) "|| skip no setpriv\n",
     {"area 45 cannot be created: one of its key files in %T is a file of uid 54360, which this user may not "
      "replace; have uid 54360 remove it, or name another folder in TMPDIR"},
     Temp::Private, true, false, 54361, nullptr},
    // Another user's record: what it names only that user's next run takes on, and removing it by
    // hand would leave that to nobody.
    {"RecordOfAnotherUser",
     SHARED_TEMP "chown 0:0 \"$SR_TMP\" && setpriv --reuid=54363 --regid=54363 --clear-groups touch "
     "\"$SR_TMP/SMNode1.record\" || skip no setpriv\n",
     {"its record %T/SMNode1.record is a file of uid 54363; have uid 54363 start the node with the temp folder %T "
      "and stop it, which takes on what uid 54363's run of it left there and removes it all"},
     Temp::Private, true, false, 54364, nullptr},
    // This user may not make the lock beside the saved files, yet may write them: refused, not unguarded.
    {"DataFolderOfAnotherUserNodeFolderOwn",
     "mkdir -p \"$SR_PROG/VamData/1#Node\" && chown 0:0 \"$SR_PROG/VamData\" && chmod 755 \"$SR_PROG/VamData\" "
     "&& chown 54332:54332 \"$SR_PROG/VamData/1#Node\" || broken cannot hand the node folder over\n",
     {"VamData/1#Node.lock cannot be made, though its saved files in", "make", "VamData writable for this user"},
     Temp::Private, true, false, 54332, nullptr},
    // A file of this user that the controller did not make is named, and kept as it is.
    {"FileWithContentAsLockFile",
     "echo keep > \"$SR_PROG/VamData/1#Node.lock\"\n"
     "after='[ \"$(cat \"$SR_PROG/VamData/1#Node.lock\")\" = keep ] || broken the file was changed'\n",
     {"VamData/1#Node.lock is a file of root with 5 bytes in it, not a file the controller made; remove it (rm "},
     Temp::Private, true, false, 0, nullptr},
    {"FileOfAnotherModeAsLockFile",
     ": > \"$SR_TMP/SMNode1.lock\" && chmod 644 \"$SR_TMP/SMNode1.lock\"\n"
     "after='[ -f \"$SR_TMP/SMNode1.lock\" ] || broken the file was removed'\n",
     {"%T/SMNode1.lock is a file of root with mode 0644, not a file the controller made; remove it "
      "(rm %T/SMNode1.lock)"},
     Temp::Private, true, false, 0, nullptr},
    // Another user's folders and empty lock file, as a kill leaves them, with no inode left to tell
    // how a file made there shows: still another user's, on a filesystem that keeps owners.
    {"LockFileOfAnotherUserNoInodeLeft",
     "mount -t tmpfs -o nr_inodes=64,size=1m,mode=2775,uid=54340,gid=54340 tmpfs \"$SR_PROG/VamData\" "
     "|| skip no tmpfs of 64 inodes\n"
     "cd \"$SR_PROG/VamData\" && mkdir '1#Node' && : > '1#Node.lock' && chmod 600 '1#Node.lock' && "
     "chown 54340:54340 '1#Node' '1#Node.lock' && cd - > /dev/null || broken no lock file of uid 54340\n"
     "fill \"$SR_PROG/VamData\"\n",
     {"VamData/1#Node.lock belongs to uid 54340; no controller holds it: remove it as uid 54340 (rm "},
     Temp::Private, true, false, 0, nullptr},
    // A FUSE view that keeps owners, full: the key files and the lock file that another user put in
    // the temp folder do not show how a file made there shows, as no segment of this user's is keyed
    // by them.
    {"LockAndKeyFilesOfAnotherUserInAFullView",
     "command -v bindfs > /dev/null || skip no bindfs\n"
     "mkdir \"$SR_BASE/tmpfs\" && mount -t tmpfs -o nr_inodes=200,size=1m,mode=1777 tmpfs \"$SR_BASE/tmpfs\" "
     "|| skip no tmpfs of 200 inodes\n"
     "bindfs -f \"$SR_BASE/tmpfs\" \"$SR_TMP\" > \"$SR_BASE/bindfs\" 2>&1 & later $!\n"
     "n=0; until mountpoint -q \"$SR_TMP\"; do\n"
     "  n=$((n+1)); [ $n -lt 100 ] || skip no FUSE mount here: \"$(cat \"$SR_BASE/bindfs\")\"; sleep 0.1\n"
     "done\n"
     "chmod 755 \"$SR_BASE\" && setpriv --reuid=54341 --regid=54341 --clear-groups sh -c 'umask 077 && cd \"$1\" && "
     ": > SMNode1.lock && for a in $(seq 0 46); do "
     ": > qipc_sharedmemory_SMNodeVam$(printf %s SMNode1Vam$a | sha1sum | cut -c1-40); done && "
     "mountpoint -q . && i=0 && while touch f$i 2>/dev/null; do i=$((i+1)); done' plant \"$SR_TMP\" || skip no setpriv\n",
     {"%T/SMNode1.lock belongs to uid 54341; no controller holds it"}, Temp::Private, true, false, 0, nullptr},
    // A lock file as a controller makes it, held through a descriptor that outlived the process
    // that took the lock: held, by nobody the lock table can name.
    {"LockOfAnEndedTaker",
     "(umask 077 && : > \"$SR_TMP/SMNode1.lock\") && exec 9< \"$SR_TMP/SMNode1.lock\" && flock -n 9\n",
     {"another controller runs it", "!process"}, Temp::Private, true, false, 0, nullptr},
};

#define KILLED_WITH_AN_AGENT                                                                                  \
    "first \"$SR_PROG\" \"$SR_TMP\" && kill -KILL \"$first\"; wait \"$first\"; first=\n"                               \
    "cd \"$SR_PROG/cwd\" && { \"$@\" \"$SR_PROG/remoteread\" 1 > \"$SR_BASE/agent\" 2>&1 & later $!; }\n"                \
    "n=0; until ipcs -m | awk '$6 > 0 { found = 1 } END { exit !found }'; do\n"                                \
    "  n=$((n+1)); [ $n -lt 450 ] || broken the agent did not attach: \"$(cat \"$SR_BASE/agent\")\"; sleep 0.2\n" \
    "done\n"

// What another program or user left under a key of the node (made by shm_leftover, its maker
// ended): the node runs on keys of its own, and the other's object keeps its id.
#define KEEPS_SEGMENT(setup)                                                                                  \
    setup " || broken shm_leftover failed\n"                                                                    \
    "kept=$(ipcs -m | awk '/^0x/ { print $2 }') && [ -n \"$kept\" ] || broken no leftover\n"                      \
    "after='ipcs -m -i '$kept' > /dev/null 2>&1 || broken the other segment was removed'\n"
#define KEEPS_LOCK(setup)                                                                                     \
    setup " || broken shm_leftover failed\n"                                                                    \
    "kept=$(ipcs -s | awk '/^0x/ { print $2 }') && [ -n \"$kept\" ] || broken no leftover set\n"                  \
    "after='ipcs -s -i '$kept' > /dev/null 2>&1 || broken the other set was removed'\n"

// Cases where the node runs, each after what has been left of an earlier run: stopped with SIGTERM
// once it holds its lock, it ends with code 0 (a node refused ends with 1).
const Refusal kTakeOvers[] = {
    // Of another size than the area's, as another node's or program's segment may be.
    {"OthersSegmentOfAnotherSize", KEEPS_SEGMENT("\"$@\" \"$SR_LEFTOVER\" SMNode1Vam42 399"),
     {"!ipcrm", "!left by an earlier run"}, Temp::Private, true, false, 0, nullptr},
    // Of the area's size, root's, and the controller another user's.
    {"OthersSegmentOfTheAreasSize", KEEPS_SEGMENT("\"$@\" \"$SR_LEFTOVER\" SMNode1Vam42 400"),
     {"!ipcrm", "!not by this user"}, Temp::Private, true, false, 54323, nullptr},
    // Planted by another user in a shared temp folder: whoever could make it could read what it holds.
    {"SegmentPlantedByAnotherUser",
     KEEPS_SEGMENT(SHARED_TEMP "setpriv --reuid=54329 --regid=54329 --clear-groups \"$@\" \"$SR_LEFTOVER\" "
                   "SMNode1Vam42 400"),
     {"!ipcrm", "!not by this user"}, Temp::Private, true, false, 0, nullptr},
    // Whoever held a set that locks an area would hold the node's every access to it, its stop included.
    {"LockPlantedByAnotherUser",
     KEEPS_LOCK(SHARED_TEMP "setpriv --reuid=54334 --regid=54334 --clear-groups \"$@\" \"$SR_LEFTOVER\" "
                "SMNode1Vam42 lock"),
     {"!ipcrm", "!not by this user"}, Temp::Private, true, false, 0, nullptr},
    {"OthersLockOfAnotherUser", KEEPS_LOCK("\"$@\" \"$SR_LEFTOVER\" SMNode1Vam42 lock"),
     {"!ipcrm", "!unable to set key"}, Temp::Private, true, false, 54335, nullptr},
    // Killed outright while its plug-ins' trial load runs: the trial child, which holds the segments
    // as its parent had attached them, ends with it, and the node's leftovers are taken on.
    {"AfterAKillDuringThePluginTrial",
     "cp \"" HOSTILE_PLUGIN_DIR "/stall.so\" \"$SR_PROG/VamFunc/libVam779.so\" || broken no stalling plug-in\n"
     "first \"$SR_PROG\" \"$SR_TMP\"\n"
     "n=0; until child=$(pgrep -P \"$first\"); do\n"
     "  n=$((n+1)); [ $n -lt 450 ] || broken no trial child; sleep 0.2\n"
     "done\n"
     "kill -KILL \"$first\"; wait \"$first\"; first=; rm \"$SR_PROG/VamFunc/libVam779.so\"\n"
     "n=0; while kill -0 \"$child\" 2>/dev/null && [ $n -lt 30 ]; do n=$((n+1)); sleep 0.1; done\n",
     {}, Temp::Private, true, false, 0, nullptr},
    {"OtherUserAfterACleanStop", SHARED_TEMP "first \"$SR_PROG\" \"$SR_TMP\" && stop_first\n", {}, Temp::Private, true,
     false, 54326, nullptr},
    {"RootAfterAnotherUser",
     "[ \"$(cat /proc/sys/fs/protected_regular)\" != 0 ] "
     "|| skip fs.protected_regular is 0 here, and is not set per namespace\n"
     SHARED_TEMP "chown -R 54328:54328 \"$SR_PROG\" && first \"$SR_PROG\" \"$SR_TMP\" "
     "'setpriv --reuid=54328 --regid=54328 --clear-groups' && stop_first\n",
     {}, Temp::Private, true, false, 0, nullptr},
    // Root replaces another user's empty key files, and runs on key files of its own.
    {"EmptyKeyFilesOfAnotherUserReplacedByRoot",
     SHARED_TEMP PLANT_KEY_FILES(54362) "|| skip no setpriv\n"
     "f=\"$SR_TMP/qipc_sharedmemory_SMNodeVam$(printf %s SMNode1Vam45 | sha1sum | cut -c1-40)\"\n"
     "ran() { [ \"$(ipcs -m | grep -c '^0x')\" -ge 51 ] && stat -c %u \"$f\" > \"$SR_BASE/owner\"; }\n"
     "after='[ \"$(cat \"$SR_BASE/owner\")\" = 0 ] || broken the key file of uid 54362 was used'\n",
     {}, Temp::Private, true, false, 0, nullptr},
    // A user who may only read the temp folder cannot keep the node from starting.
    {"ReaderOfTheTempFolder",
     "first \"$SR_PROG\" \"$SR_TMP\" && stop_first && chmod 755 \"$SR_BASE\" \"$SR_TMP\"\n"
     "for f in \"$SR_TMP/SMNode1.lock\" \"$SR_PROG/VamData/1#Node.lock\"; do\n"
     "  setpriv --reuid=54327 --regid=54327 --clear-groups sh -c 'exec 8< \"$1\" && flock -n -s 8 && exec sleep 600' "
     "reader \"$f\" 2>/dev/null & later $!\n"
     "done\n",
     {}, Temp::Private, true, false, 0, nullptr},
    // Killed outright while an agent stays attached to its channel areas: the segments are taken on.
    {"AfterAKillWithAnAgentAttached", KILLED_WITH_AN_AGENT, {}, Temp::Private, true, false, 0, nullptr},
    // Seen from a PID namespace of its own, the dead maker of those areas has no pid.
    {"AfterAKillWithAnAgentAttachedOutOfSight", KILLED_WITH_AN_AGENT, {}, Temp::Private, true, false, 0,
     "unshare --pid --fork --mount-proc"},
    // Another name of its own lock file, made by someone who may only read it, is harmless.
    {"AfterAKillWithAHardLinkToItsLock",
     "first \"$SR_PROG\" \"$SR_TMP\" && kill -KILL \"$first\"; wait \"$first\"; first=\n"
     "ln \"$SR_TMP/SMNode1.lock\" \"$SR_BASE/link1\" && ln \"$SR_PROG/VamData/1#Node.lock\" \"$SR_BASE/link2\" "
     "|| broken no lock files to link\n",
     {}, Temp::Private, true, false, 0, nullptr},
    // A filesystem that shows every file as nobody's (vfat or CIFS mounted with uid=, an NFS that
    // squashes root): the lock file a controller made there is its own, also after a kill, and a
    // user who may only read the folders still cannot hold it.
    {"FilesystemThatSetsOwners",
     "mkdir \"$SR_BASE/vamdata\" && chmod 755 \"$SR_BASE\" || broken no folder\n"
     VAMDATA_VIEW(NOBODY) KILL_THE_FIRST
     "[ \"$(stat -c %U \"$SR_PROG/VamData/1#Node.lock\")\" = nobody ] || broken the lock shows another owner\n"
     "setpriv --reuid=54337 --regid=54337 --clear-groups sh -c 'exec 8< \"$1\" && flock -n -s 8 && exec sleep 600' "
     "reader \"$SR_PROG/VamData/1#Node.lock\" 2>/dev/null & later $!\n"
     "after='[ -s \"$SR_BASE/vamdata/1#Node/AutoVam22\" ] || broken nothing saved'\n",
     {"!not saved", "!runs without", "VamData/1#Node.lock can be opened and held by nobody (the filesystem shows "
      "it as a file of nobody with mode 0600)"},
     Temp::Private, true, false, 0, nullptr},
    // The same after a kill, with not one inode left for the probe that tells how a file made there
    // shows: a file the node saved there shows it.
    {"FilesystemThatSetsOwnersFull", SMALL_VAMDATA VAMDATA_VIEW(NOBODY) KILLED_AFTER_A_SAVE FILL_VAMDATA,
     {"!runs without"}, Temp::Private, true, false, 0, nullptr},
    // A FAT card of this user's: every file shows this user and mode 0755, the lock file the killed
    // controller left too. Full, or come back read-only (as after an error), it is still the node's.
    {"FilesystemOfThisUser0755Full", SMALL_VAMDATA VAMDATA_VIEW(THIS_USER_0755) KILLED_AFTER_A_SAVE FILL_VAMDATA,
     {"!runs without", "can be opened and held by every user"}, Temp::Private, true, false, 0, nullptr},
    // Killed before it saved anything: a file that shows this user is its own.
    {"FilesystemOfThisUser0755FullNeverSaved", SMALL_VAMDATA VAMDATA_VIEW(THIS_USER_0755) KILL_THE_FIRST FILL_VAMDATA,
     {"!runs without"}, Temp::Private, true, false, 0, nullptr},
    // A card whose folders show 0755 and files 0644 (dmask=022, fmask=133).
    {"FilesystemOfThisUserFoldersApartFull",
     SMALL_VAMDATA VAMDATA_VIEW("--force-user=\"$(id -un)\" --force-group=\"$(id -gn)\" --perms=0644:ad+x")
     KILLED_AFTER_A_SAVE FILL_VAMDATA,
     {"!runs without"}, Temp::Private, true, false, 0, nullptr},
    // A view that keeps owners of a folder that another user owns: the lock file this user made
    // there is its own, though the folder shows another owner.
    {"ViewOfAnotherUsersFolderFull",
     SMALL_VAMDATA "chown 54342:54342 \"$SR_BASE/vamdata\" || broken cannot hand the folder over\n"
     VAMDATA_VIEW("") KILL_THE_FIRST FILL_VAMDATA,
     {"!runs without"}, Temp::Private, true, false, 0, nullptr},
    {"FilesystemOfThisUser0755ReadOnly",
     "mkdir \"$SR_BASE/vamdata\" || broken no folder\n"
     VAMDATA_VIEW(THIS_USER_0755) KILLED_AFTER_A_SAVE
     "kill -TERM $bg && wait $bg; bg=; umount \"$SR_PROG/VamData\" 2>/dev/null\n"
     VAMDATA_VIEW("-o ro " THIS_USER_0755)
     "! touch \"$SR_PROG/VamData/x\" 2>/dev/null || broken the view is writable\n",
     {"!runs without", "1#Node.lock can be opened and held by every user"}, Temp::Private, true, false, 0, nullptr},
    // A temp folder that shows every file as nobody's, full after a kill: the segments' key files
    // show how a file made there shows.
    {"TempFolderThatSetsOwnersFull",
     "command -v bindfs > /dev/null || skip no bindfs\n"
     "mkdir \"$SR_BASE/tmpfs\" && mount -t tmpfs -o nr_inodes=200,size=1m tmpfs \"$SR_BASE/tmpfs\" "
     "|| skip no tmpfs of 200 inodes\n"
     "bindfs -f " NOBODY " \"$SR_BASE/tmpfs\" \"$SR_TMP\" > \"$SR_BASE/bindfs\" 2>&1 & later $!\n"
     "n=0; until mountpoint -q \"$SR_TMP\"; do\n"
     "  n=$((n+1)); [ $n -lt 100 ] || skip no FUSE mount here: \"$(cat \"$SR_BASE/bindfs\")\"; sleep 0.1\n"
     "done\n"
     KILL_THE_FIRST
     "fill \"$SR_BASE/tmpfs\"\n",
     {"SMNode1.lock can be opened and held by nobody", "SMNode1.record can be written by nobody"}, Temp::Private, true,
     false, 0, nullptr},
    // Killed, then its temp folder read-only: the record of what it left is still right, and says so.
    {"ReadOnlyTempFolderAfterAKill",
     KILL_THE_FIRST "mount --bind \"$SR_TMP\" \"$SR_TMP\" && mount -o remount,bind,ro \"$SR_TMP\" "
     "|| skip no read-only bind mount\n",
     {"!cannot be written", "!not run"}, Temp::Private, true, false, 0, nullptr},
    // Lock files of less than 0600, as a controller made them under a tighter umask before, are the
    // controller's all the same.
    {"AfterAKillUnderAnotherUmask",
     "umask 0277; first \"$SR_PROG\" \"$SR_TMP\" && kill -KILL \"$first\"; wait \"$first\"; first=; umask 022\n"
     "chmod 400 \"$SR_PROG/VamData/1#Node.lock\" || broken no lock file\n",
     {}, Temp::Private, true, false, 0, nullptr},
    // Not one inode left where the lock belongs: the node runs and says so; once there is room,
    // it takes the lock before its first save there. The operator's clean-up meanwhile is no other
    // controller's save.
    {"InodeTableFull",
     "mount -t tmpfs -o nr_inodes=64,size=1m tmpfs \"$SR_PROG/VamData\" || skip no tmpfs of 64 inodes\n"
     "mkdir \"$SR_PROG/VamData/1#Node\" && touch \"$SR_PROG/VamData/1#Node/Vam14.new\" && fill \"$SR_PROG/VamData\"\n"
     "freed=\n"
     "ran() {\n"
     "  [ \"$(ipcs -m | grep -c '^0x')\" -ge 51 ] && c=$($SR_EMULATOR \"$SR_PEER\" 1 read 13 32 2 2>/dev/null) &&\n"
     "  [ -n \"$c\" ] && [ \"$c\" != 0000 ] && [ \"$c\" != 0100 ] || return 1\n"
     "  [ -n \"$freed\" ] || { rm -f \"$SR_PROG/VamData\"/f* \"$SR_PROG/VamData/1#Node/Vam14.new\"; freed=1; }\n"
     "  ino=$(stat -c %i \"$SR_PROG/VamData/1#Node.lock\" 2>/dev/null) && grep -q \":$ino \" /proc/locks\n"
     "}\n"
     "after='[ -s \"$SR_PROG/VamData/1#Node/AutoVam22\" ] || broken nothing saved'\n",
     {"node 1 runs without its lock file", "(No space left on device); nothing is saved in"}, Temp::Private, true,
     false, 0, nullptr},
    // This user cannot save there, so cannot harm those files: the node runs, and saving warns.
    // Stopped only once its engine has published cycles: before that nothing needs saving. Its
    // areas are read once all are made, as an agent would.
    {"ReadOnlyDataFolder",
     "mount --bind \"$SR_PROG/VamData\" \"$SR_PROG/VamData\" && mount -o remount,bind,ro \"$SR_PROG/VamData\" "
     "|| skip no read-only bind mount\n"
     RAN_CYCLES,
     {"not saved: Read-only file system"}, Temp::Private, true, false, 0, nullptr},
    // New key files that a kill during a key search left (planted): the node's own go at the start;
    // another node's, another user's and what is no regular file of such a name stay, as does what
    // a link points to.
    {"AfterAKillDuringAKeySearch",
     "cd \"$SR_TMP\" && : > .SMNode1KeyAb12Cd && : > .SMNode1Key0zZ9aa && : > .SMNode2KeyAb12Cd && "
     ": > .SMNode1KeyAb12 && : > .SMNode1KeyOthr01 && chown 54359 .SMNode1KeyOthr01 && mkdir .SMNode1KeyDir001 && "
     "echo keep > \"$SR_BASE/target\" && ln -s \"$SR_BASE/target\" .SMNode1KeyLink01 && cd - > /dev/null "
     "|| broken cannot plant the files\n"
     RAN_CYCLES
     "after='cd \"$SR_TMP\" && [ ! -e .SMNode1KeyAb12Cd ] && [ ! -e .SMNode1Key0zZ9aa ] && [ -f .SMNode2KeyAb12Cd ] && "
     "[ -f .SMNode1KeyAb12 ] && [ -f .SMNode1KeyOthr01 ] && [ -d .SMNode1KeyDir001 ] && [ -L .SMNode1KeyLink01 ] && "
     "[ \"$(cat \"$SR_BASE/target\")\" = keep ] || broken \"$(ls -A)\"'\n",
     {}, Temp::Private, true, false, 0, nullptr},
// VamData as a small vfat card through fusefat, which keeps a name it was asked for 30 s.
#define FUSEFAT_CARD                                                                                           \
    "command -v fusefat > /dev/null && command -v mkfs.vfat > /dev/null && [ -c /dev/fuse ] || skip no fusefat\n" \
    "[ -z \"$SR_EMULATOR\" ] || skip an emulated controller takes minutes on the card\n"                          \
    "mkfs.vfat -C \"$SR_BASE/card.img\" 4096 > /dev/null || skip no vfat image\n"                                 \
    "fusefat -f -o rw+,entry_timeout=30 \"$SR_BASE/card.img\" \"$SR_PROG/VamData\" > \"$SR_BASE/fusefat\" 2>&1 &" \
    " later $!\n"                                                                                                \
    "n=0; until mountpoint -q \"$SR_PROG/VamData\"; do\n"                                                         \
    "  n=$((n+1)); [ $n -lt 100 ] || skip no FUSE mount here: \"$(cat \"$SR_BASE/fusefat\")\"; sleep 0.1\n"       \
    "done\n"                                                                                                     \
    "fill_card() {\n"                                                                                            \
    "  mountpoint -q \"$SR_PROG/VamData\" && mkdir \"$SR_PROG/VamData/fill\" || broken the card is not mounted\n" \
    "  dd if=/dev/zero of=\"$SR_PROG/VamData/fill/data\" bs=64k count=100 2>/dev/null\n"                           \
    "  i=0; while touch \"$SR_PROG/VamData/e$i\" 2>/dev/null; do i=$((i+1)); done\n"                               \
    "  ! touch \"$SR_PROG/VamData/x\" 2>/dev/null || broken the card is not full\n"                                \
    "}\n"
    // The lock file removed at a clean stop on the full card: fusefat cannot hide the held file, so
    // it drops the name, and lstat finds the file for a while that open does not.
    {"FusefatFullAfterACleanStop", FUSEFAT_CARD "first \"$SR_PROG\" \"$SR_TMP\" && fill_card && stop_first\n",
     {"!keeps being replaced"}, Temp::Private, true, false, 0, nullptr},
    // No lock file, and no room for one: fusefat says EPERM, which is no missing right here.
    {"FusefatFullWithoutALockFile",
     FUSEFAT_CARD "first \"$SR_PROG\" \"$SR_TMP\" && stop_first && fill_card\n"
     "[ ! -e \"$SR_PROG/VamData/1#Node.lock\" ] && [ -d \"$SR_PROG/VamData/1#Node\" ] || broken a lock file is left\n",
     {"node 1 runs without its lock file", "(No space left on device); nothing is saved in", "!can be written"},
     Temp::Private, true, false, 0, nullptr},
    // The card full while the node runs and holds its lock there: its retained files, changed on
    // the card, are saved anew, and fusefat's EPERM reads as no room.
    {"FusefatFullWhileRunning",
     FUSEFAT_CARD "changed=\n"
     "ran() {\n"
     "  [ -n \"$changed\" ] && return 0\n"
     "  [ -s \"$SR_PROG/VamData/1#Node/AutoVam21\" ] || return 1\n"
     "  fill_card\n"
     "  for f in \"$SR_PROG/VamData/1#Node\"/AutoVam2?; do\n"
     "    printf ZZZZ | dd of=\"$f\" conv=notrunc 2> /dev/null || broken cannot change $f\n"
     "  done\n"
     "  changed=1\n"
     "}\n",
     {"VamData/1#Node/AutoVam21 not saved: No space left on device", "!Operation not permitted"}, Temp::Private,
     true, false, 0, nullptr},
    // This user's lock files left write-only (0200), as a controller made them under a tighter umask
    // before: a user who is not root still opens them, for writing.
    {"AfterAKillUnderAUmaskThatTakesReading",
     "umask 477; first \"$SR_PROG\" \"$SR_TMP\" 'setpriv --reuid=54357 --regid=54357 --clear-groups' && "
     "kill -KILL \"$first\"; wait \"$first\"; first=; umask 022\n"
     "chmod 200 \"$SR_PROG/VamData/1#Node.lock\" \"$SR_TMP/SMNode1.lock\" || broken no lock files\n",
     {"!cannot be opened"}, Temp::Private, true, false, 54357, nullptr},
    // A umask that takes reading and writing both: the lock files and the record are still made so
    // that the next start of a user who is not root opens and reads them.
    {"AfterAKillUnderAUmaskThatTakesAll",
     "umask 677; first \"$SR_PROG\" \"$SR_TMP\" 'setpriv --reuid=54358 --regid=54358 --clear-groups' && "
     "kill -KILL \"$first\"; wait \"$first\"; first=; umask 022\n",
     {"!cannot be opened", "!cannot be written"}, Temp::Private, true, false, 54358, nullptr},
#undef FUSEFAT_CARD
};
#undef KILLED_WITH_AN_AGENT
#undef KEEPS_SEGMENT
#undef KEEPS_LOCK
#undef VAMDATA_VIEW
#undef KILL_THE_FIRST
#undef KILLED_AFTER_A_SAVE
#undef NOBODY
#undef PLANT_KEY_FILES
#undef THIS_USER_0755
#undef FILL_VAMDATA
#undef SMALL_VAMDATA
#undef RAN_CYCLES
#undef FIRST_FROM_A_COPY
#undef NUMBERED_AS_READ
#undef SHARED_TEMP
#undef ON_BTRFS
#undef ON_BTRFS_SUBVOLUMES
#undef STATION_IN_P2
#undef KILLED_IN_P1_AS

void PrintTo(const Refusal &r, std::ostream *out) { *out << r.label; }

const QByteArray kMarker = "@@@startrefusal ";

// Sets the case up, runs the controller, then reports behind marker lines what stays in the
// namespaces; a printed ipcrm command is run last. Exits with the controller's code. "skip" ends a
// case that this machine cannot set up, "broken" one whose own helper failed. Every wait is
// bounded: a controller that neither ends nor takes its lock within 90 s is killed.
const char *const kScript = R"sh(set -u
m='@@@startrefusal '
skip() { echo "${m}skip"; echo "$*"; exit 77; }
broken() { echo "${m}broken"; echo "$*"; exit 78; }
bg=
after=
later() { bg="$bg $1"; }
# Whether process $1 holds an flock.
holds() { awk -v p="$1" '$2 == "FLOCK" && $5 == p { found = 1 } END { exit !found }' /proc/locks; }
# Runs a controller from program copy $1 with temp folder $2, through command $3 if given, until it
# holds its lock and the node's segments are there (in its IPC namespace).
first() {
  (cd "$1/cwd" && TMPDIR=$2 exec ${3:-} $SR_EMULATOR "$1/controller" > "$SR_BASE/first" 2>&1) &
  first=$!; n=0
  until holds "$first" && [ "$(nsenter --ipc --target "$first" ipcs -m | grep -c '^0x')" -ge 51 ]; do
    n=$((n+1))
    [ $n -lt 450 ] && kill -0 "$first" || broken the first controller did not start: "$(cat "$SR_BASE/first")"
    sleep 0.2
  done
  echo "${m}first"; echo "$first"
}
stop_first() { kill -TERM "$first" && wait "$first" && first=; }
# Fills the filesystem mounted on $1 with empty files; only one that the case mounted itself.
fill() {
  mountpoint -q "$1" || broken "$1" is not a filesystem the case mounted
  i=0; while touch "$1/f$i" 2>/dev/null; do i=$((i+1)); done
}
# Whether the node runs far enough to be stopped; a case may ask for more.
ran() { :; }
echo "${m}ready"
ip link set lo up 2>/dev/null
first=
%1
temp=${TMPDIR:-/tmp}
echo "${m}before-m"; ipcs -m
echo "${m}before-s"; ipcs -s
echo "${m}before-files"; ls -A "$temp"
cd "$SR_PROG/cwd" || broken no program copy
%2 "$@" "$SR_PROG/controller" > "$SR_BASE/console" 9<&- &
controller=$!
n=0
stopped=
while kill -0 $controller 2>/dev/null; do
  n=$((n+1))
  if [ $n -ge 450 ]; then kill -KILL $controller
  elif [ "$SR_RUNS" = 1 ] && [ -z "$stopped" ]; then
    # Through a PID namespace the controller is the runner's child. One stop signal only: a second
    # one, once all is saved, ends it at once.
    for p in $controller $(pgrep -P $controller); do holds $p && ran && kill -TERM $p && stopped=1; done
  fi
  sleep 0.2
done
wait $controller
code=$?
echo "${m}console"; cat "$SR_BASE/console"; echo
echo "${m}ipcs-m"; ipcs -m
echo "${m}ipcs-s"; ipcs -s
echo "${m}files"; ls -A "$temp"
echo "${m}root"; ls -A / | grep -E 'SMNode|qipc_'
rm -f /SMNode1.lock /qipc_*SMNode*
[ -n "$first" ] && kill -TERM "$first" && wait "$first"
[ -n "$bg" ] && kill -TERM $bg 2>/dev/null
wait
eval "${after:-}"
command=$(grep -o 'ipcrm -m [0-9][0-9]*' "$SR_BASE/console" | head -n 1)
[ -n "$command" ] && $command
echo "${m}removed"; ipcs -m
# QTemporaryDir cannot remove a folder whose name it cannot decode.
[ "$SR_PROG" = "$SR_BASE/program" ] || mv "$SR_PROG" "$SR_BASE/program"
exit $code
)sh";


// The rows of an ipcs table (those that begin with a key): key, id, owner, mode and size, without
// the attachments that a running controller's threads change.
QList<QByteArray> ipcRows(const QByteArray &table)
{
    QList<QByteArray> rows;
    for (const QByteArray &line : table.split('\n'))
        if (line.startsWith("0x"))
            rows << line.simplified().split(' ').mid(0, 5).join(' ');
    return rows;
}

QStringList fileNames(const QByteArray &listing)
{
    QStringList names;
    for (const QByteArray &line : listing.split('\n'))
        if (!line.isEmpty())
            names << QString::fromLocal8Bit(line);
    names.sort();
    return names;
}

class StartRefusal : public ::testing::TestWithParam<Refusal> {
protected:
    void SetUp() override
    {
        const Refusal &r = GetParam();
        // Over a read-only /tmp the copy must live elsewhere: below the build tree.
        base_.reset(r.temp == Temp::SystemTmp ? new QTemporaryDir(QStringLiteral(TEST_BIN_DIR "/startrefusal-XXXXXX"))
                                              : new QTemporaryDir);
        ASSERT_TRUE(base_->isValid());
        basePath_ = QFileInfo(base_->path()).canonicalFilePath();
        if (r.temp == Temp::SystemTmp && (basePath_ + '/').startsWith(QStringLiteral("/tmp/")))
            GTEST_SKIP() << "the build tree lies below /tmp, which the case hides";
        program_ = basePath_ + QStringLiteral("/program");
        temp_ = r.temp == Temp::Private ? basePath_ + QStringLiteral("/tmp") : QStringLiteral("/tmp");
        ASSERT_TRUE(QDir().mkpath(temp_));
        ASSERT_NO_FATAL_FAILURE(testing_support::copyProgramDirectory(program_));
    }


    // Runs the case's script in namespaces of its own and splits its report into sections; a node
    // that runs is stopped once it holds its lock.
    void run(bool runs = false)
    {
        const Refusal &r = GetParam();
        QString setup = QString::fromUtf8(r.setup);
        QString runner;
        if (r.uid != 0) {
            setup.prepend(QString::fromUtf8(kHandOver).arg(r.uid));
            runner = QString::fromUtf8(kUnprivileged).arg(r.uid);
        }
        if (r.runner)
            runner += QLatin1Char(' ') + QString::fromUtf8(r.runner);
        const QString script = QString::fromUtf8(kScript).arg(setup, runner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (r.temp == Temp::Private)
            env.insert(QStringLiteral("TMPDIR"), temp_);
        else
            env.remove(QStringLiteral("TMPDIR"));
        env.insert(QStringLiteral("SR_BASE"), basePath_);
        env.insert(QStringLiteral("SR_PROG"), program_);
        env.insert(QStringLiteral("SR_TMP"), temp_);
        env.insert(QStringLiteral("SR_LEFTOVER"), QStringLiteral(TEST_BIN_DIR "/shm_leftover"));
        env.insert(QStringLiteral("SR_PEER"), QStringLiteral(TEST_BIN_DIR "/shm_peer"));
        env.insert(QStringLiteral("SR_EMULATOR"), testing_support::emulatorWords().join(' '));
        env.insert(QStringLiteral("SR_RUNS"), QStringLiteral("%1").arg(runs));

        QProcess shell;
        shell.setProcessEnvironment(env);
        shell.setWorkingDirectory(basePath_);
        shell.setProgram(QStringLiteral("unshare"));
        shell.setArguments(QStringList{"--ipc", "--net", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                       script, "startrefusal"}
                           + testing_support::emulatorWords());
        shell.start();
        ASSERT_TRUE(shell.waitForStarted(10000)) << qPrintable(shell.errorString());
        if (!shell.waitForFinished(240000)) {
            shell.kill();
            shell.waitForFinished(10000);
            FAIL() << "the case did not end";
        }
        exitCode_ = shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
        stderr_ = shell.readAllStandardError();
        const QByteArray out = '\n' + shell.readAllStandardOutput();
        const QByteArray separator = '\n' + kMarker;
        for (int at = out.indexOf(separator); at >= 0;) {
            const int from = at + separator.size();
            const int next = out.indexOf(separator, from);
            const QByteArray chunk = out.mid(from, next < 0 ? -1 : next - from);
            const int eol = chunk.indexOf('\n');
            const QByteArray name = eol < 0 ? chunk : chunk.left(eol);
            sections_[name.toStdString()] = eol < 0 ? QByteArray() : chunk.mid(eol + 1);
            at = next;
        }
    }

    bool has(const char *section) const { return sections_.count(section) != 0; }
    QByteArray section(const char *name) const
    {
        const auto it = sections_.find(name);
        return it == sections_.end() ? QByteArray() : it->second;
    }
    std::string report() const
    {
        std::string all = "exit code " + std::to_string(exitCode_) + "\n";
        for (const auto &s : sections_)
            all += "--- " + s.first + "\n" + s.second.toStdString() + "\n";
        return all + "--- stderr\n" + stderr_.toStdString();
    }

    std::unique_ptr<QTemporaryDir> base_;
    QString basePath_, program_, temp_;
    int exitCode_ = -1;
    QByteArray stderr_;
    std::map<std::string, QByteArray> sections_;
};

class TakeOver : public StartRefusal {};

} // namespace

// Whether the case ran in its namespaces, with what it needs (else it is skipped, or fails).
#define RUN_THE_CASE(runs)                                                                                    \
    ASSERT_NO_FATAL_FAILURE(run(runs));                                                                      \
    if (!has("ready"))                                                                                       \
        GTEST_SKIP() << "no namespaces of its own: " << report();                                           \
    if (has("skip"))                                                                                         \
        GTEST_SKIP() << section("skip").trimmed().toStdString();                                            \
    ASSERT_FALSE(has("broken")) << report();                                                                 \
    ASSERT_TRUE(has("console") && has("files") && has("removed")) << report();                              \
    /* The emulator itself needs threads of its own; natively a controller that never starts has failed. */      \
    if ((GetParam().uid != 0 || GetParam().runner) && testing_support::emulated() &&                          \
        !section("console").contains("Quillon star Working"))                                                  \
        GTEST_SKIP() << "the emulator does not start the controller with this limit here: " << report();      \
    EXPECT_EQ(section("root"), QByteArray()) << report()

TEST_P(StartRefusal, OneLineExitCodeOneAndNothingLeft)
{
    const Refusal &r = GetParam();
#ifdef STATION_SANITIZED_BUILD
    const bool sanitized = true;
#else
    const bool sanitized = false;
#endif
    // The sanitizers and the emulator reserve address space of their own.
    if (r.runner && QByteArray(r.runner).contains("--as") && (sanitized || testing_support::emulated()))
        GTEST_SKIP() << "the address space limit leaves this build no room";
    RUN_THE_CASE(false);
    const QByteArray console = section("console");
    const QByteArray banner = "Quillon star Working";

    const QList<QByteArray> leftBefore = ipcRows(section("before-m"));
    QByteArray removal;
    if (r.leftover) {
        ASSERT_EQ(leftBefore.size(), 1) << report();
        removal = "ipcrm -m " + leftBefore.first().split(' ').at(1);
    }

    EXPECT_EQ(exitCode_, 1) << report();
    EXPECT_TRUE(console.endsWith("\n1")) << report();

    // One cause, one critical line holding every piece.
    QList<QByteArray> causes;
    int refusals = 0;
    QList<QByteArray> pieces;
    for (const char *piece : r.pieces)
        pieces << QByteArray(piece)
                      .replace("%T", QFile::encodeName(temp_))
                      .replace("%B", QFile::encodeName(basePath_))
                      .replace("%P", section("first").trimmed())
                      .replace("%R", removal);
    for (const QByteArray &line : console.split('\n')) {
        refusals += line.contains("node 1 not run: ");
        bool all = true;
        for (const QByteArray &piece : pieces)
            all = all && (piece.startsWith('!') ? !line.contains(piece.mid(1)) : line.contains(piece));
        if (all)
            causes << line;
    }
    ASSERT_EQ(causes.size(), 1) << report();
    const QByteArray &cause = causes.first();
    EXPECT_TRUE(cause.startsWith("CriticalMsg")) << cause.toStdString();
    const int bannerAt = console.indexOf(banner);
    if (r.ofTheNode) {
        EXPECT_TRUE(cause.contains("node 1 not run: ")) << cause.toStdString();
        EXPECT_EQ(refusals, 1) << report();
        EXPECT_TRUE(bannerAt >= 0 && bannerAt < console.indexOf(cause)) << report();
    } else {
        EXPECT_EQ(refusals, 0) << report();
        EXPECT_LT(bannerAt, 0) << report();
    }

    // What the controller found stays as it was; nothing of its own stays, its lock file neither.
    EXPECT_EQ(ipcRows(section("ipcs-m")), leftBefore) << report();
    const QStringList before = fileNames(section("before-files"));
    for (const QString &f : fileNames(section("files")))
        EXPECT_TRUE(before.contains(f)) << qPrintable(f) << "\n" << report();
    if (r.leftover) {
        // Another's: its key file stays, by which it is found, and nothing advises removing it.
        const QStringList segmentKey = before.filter(QStringLiteral("qipc_sharedmemory_"));
        ASSERT_EQ(segmentKey.size(), 1) << report();
        EXPECT_TRUE(fileNames(section("files")).contains(segmentKey.first())) << report();
        EXPECT_EQ(ipcRows(section("ipcs-s")), ipcRows(section("before-s"))) << report();
        EXPECT_EQ(ipcRows(section("removed")), leftBefore) << report();
    } else {
        // Another controller's semaphores too: creating a segment would have reset its semaphore.
        EXPECT_EQ(ipcRows(section("ipcs-s")), ipcRows(section("before-s"))) << report();
    }
}

TEST_P(TakeOver, TheNodeRunsWhole)
{
    RUN_THE_CASE(true);
    const QByteArray console = section("console");
    EXPECT_EQ(exitCode_, 0) << report();
    EXPECT_TRUE(console.endsWith("\n0")) << report();
    EXPECT_FALSE(console.contains("not run")) << report();
    for (const char *piece : GetParam().pieces)
        EXPECT_NE(console.contains(piece[0] == '!' ? piece + 1 : piece), piece[0] == '!') << piece << "\n"
                                                                                            << report();
}

INSTANTIATE_TEST_SUITE_P(startrefusal, StartRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &c) { return std::string(c.param.label); });
INSTANTIATE_TEST_SUITE_P(startrefusal, TakeOver, ::testing::ValuesIn(kTakeOvers),
                         [](const ::testing::TestParamInfo<Refusal> &c) { return std::string(c.param.label); });
