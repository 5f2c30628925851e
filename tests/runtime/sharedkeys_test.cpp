// A key file's System V key keeps only the low 16 bits of its inode number, so two key files of
// one filesystem can give one key. Where a key of node 1 is taken by a segment or semaphore set
// that another program or node made, node 1 runs on objects of its own and never attaches, changes
// or removes the other's, nor advises removing or stopping it. Each case runs the real controller
// from a copy of the program directory in IPC, network and mount namespaces of its own, held by a
// waiting shell, with a tmpfs of its own as TMPDIR: tmpfs numbers files one after another, so files
// are made until the next one's number meets a key file's. Steps run in the namespaces through
// nsenter; the test's own thread enters the IPC and network namespaces to look at segments by id
// and to reach the nodes' ports. The same steps run the node after another user's crash in a temp
// folder shared as /tmp is, under a umask that takes its user's access, and after a kill that strace
// brings at one instant of a start or a stop. A remote-read agent serving a remote read block of the
// node serves on whatever becomes of the key files it found the node by, and lets go of the node's
// areas when the node stops.
#include "blockbench.h"
#include "childprogram.h"
#include "controllerfixture.h"
#include "controlprogram.h"
#include "lebytes.h"
#include "stationclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sched.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

using testing_support::StationClient;

// Bash functions for the steps. Every wait ends after SK_WAIT seconds.
const char *const kPrelude = R"sh(set -u
fail() { echo "@@@fail $*"; exit 1; }
skip() { echo "@@@skip $*"; exit 77; }
# Qt's key file of key $1; with "sem", that of its semaphore set.
key_file() {
  p=qipc_sharedmemory_; [ "${2:-}" = sem ] && p=qipc_systemsem_
  echo "$SK_TMP/$p$(printf %s "$1" | tr -cd A-Za-z)$(printf %s "$1" | sha1sum | cut -c1-40)"
}
# The key of file $1, as ftok($1, 'Q') gives it.
ipc_key() {
  set -- $(stat -c '%d %i' "$1") || fail no key file
  printf '0x%08x\n' $(( (0x51 << 24) | (($1 & 0xff) << 16) | ($2 & 0xffff) ))
}
# The id of the segment (or with "sem", the set) of key $1, if any.
ipc_id() { ipcs -${2:-m} | awk -v k="$1" '$1 == k { print $2 }'; }
# Makes file $2 with an inode number equal to that of file $1 modulo 65536: tmpfs gives the next
# number to the next file made.
meet() {
  local want got gap i tries=0
  want=$(( $(stat -c %i "$1") % 65536 )); mkdir -p "$SK_FILL"
  while :; do
    : > "$2" || fail cannot make "$2"
    got=$(( $(stat -c %i "$2") % 65536 ))
    [ "$got" = "$want" ] && { rm -rf "$SK_FILL"; return 0; }
    tries=$((tries+1)); [ $tries -le 3 ] || fail "no inode number met that of $1"
    mv "$2" "$SK_FILL/was$tries"
    gap=$(( (want - got - 1 + 65536) % 65536 )); i=0
    while [ $i -lt $gap ]; do : > "$SK_FILL/$tries.$i"; i=$((i+1)); done
  done
}
leftover() { $SK_EMU "$SK_LEFTOVER" "$@" || fail shm_leftover "$@" failed; }
pid() { cat "$SK_BASE/pid$1"; }
alive() { local s; s=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) && [ -n "$s" ] && [ "$s" != Z ]; }
# Node 1's controller, or another node's supervisor, in the background; through the command
# $2 (a PID namespace of its own: its child is the node then). As user SK_AS if set, from the
# program copy SK_FROM if set.
start() {
  local n=$1 runner=${2:-} prog=${SK_FROM:-$SK_PROG} as= p c end
  [ -z "${SK_AS:-}" ] || as="setpriv --reuid=$SK_AS --regid=$SK_AS --clear-groups"
  if [ "$n" = 1 ]; then set -- "$prog/controller"; else set -- "$SK_OTHER" "$n" "$prog"; fi
  (cd "$prog/cwd" && exec $runner $as $SK_EMU "$@") > "$SK_BASE/console$n" 2>&1 < /dev/null &
  p=$!; end=$((SECONDS + SK_WAIT))
  while [ -n "$runner" ] && ! c=$(pgrep -P "$p"); do
    [ $SECONDS -lt $end ] || fail "no node $n below $runner"; sleep 0.1
  done
  echo "${c:-$p}" > "$SK_BASE/pid$n"; echo "$SK_BASE/pid$n" >> "$SK_BASE/started"
}
console() { echo "--- console of node $1:"; cat "$SK_BASE/console$1"; }
# Waits until node $1 has attached its 51 segments and its engine cycles, as an agent that finds
# its areas by key reads it: its cycle counter moves (a killed node's leftovers keep their last
# count). Not before: an agent that detaches as the last user of a leftover removes it.
runs() {
  local c= was= end=$((SECONDS + SK_WAIT))
  until [ "$(grep SYSV "/proc/$(pid "$1")/maps" 2>/dev/null | awk '{ print $6 }' | sort -u | wc -l)" -ge 51 ] &&
        c=$($SK_EMU "$SK_PEER" "$1" read 13 32 2 2>/dev/null) && [ -n "$c" ] && [ -n "$was" ] && [ "$c" != "$was" ]; do
    [ -n "$c" ] && was=$c
    alive "$(pid "$1")" || fail "node $1 ended: $(console "$1")"
    [ $SECONDS -lt $end ] || fail "node $1 does not run: $(console "$1")"
    sleep 0.2
  done
}
gone() {
  local end=$((SECONDS + SK_WAIT))
  while alive "$1"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done
}
# A clean stop: SIGTERM, and the code 0 printed last.
stop() {
  kill -TERM "$(pid "$1")" 2>/dev/null || fail "node $1 no longer ran: $(console "$1")"
  gone "$(pid "$1")" || fail "node $1 did not stop"
  [ "$(tail -n 1 "$SK_BASE/console$1")" = 0 ] || fail "node $1 did not stop with code 0: $(console "$1")"
}
kill9() { kill -KILL "$(pid "$1")"; gone "$(pid "$1")" || fail "node $1 outlived kill -9"; }
# No word of removing or stopping something that is not the node's own.
no_advice() {
  ! grep -E 'ipcrm|stop it first|not run' "$SK_BASE/console$1" || fail "node $1 said the above: $(console "$1")"
}
ids() { ipcs -${1:-m} | awk '/^0x/ { print $2 }' | sort -n | tr '\n' ' '; }
# Ends once node $1, which is refused, has ended with code 1.
refused() {
  gone "$(pid "$1")" || fail "node $1 was not refused: $(console "$1")"
  [ "$(tail -n 1 "$SK_BASE/console$1")" = 1 ] || fail "node $1 did not end with code 1: $(console "$1")"
}
# Node 1's remote-read agent in the background, with the arguments given.
agent() {
  (cd "$SK_PROG/cwd" && exec $SK_EMU "$SK_PROG/remoteread" 1 "$@") > "$SK_BASE/agent" 2>&1 < /dev/null &
  echo $! > "$SK_BASE/pidagent"; echo "$SK_BASE/pidagent" >> "$SK_BASE/started"
}
# Waits until the agent has said $1 in ${2:-1} lines.
agent_said() {
  local n end=$((SECONDS + SK_WAIT))
  until n=$(grep -cF -- "$1" "$SK_BASE/agent" 2>/dev/null); [ "${n:-0}" -ge "${2:-1}" ]; do
    alive "$(pid agent)" || fail "the agent ended: $(cat "$SK_BASE/agent")"
    [ $SECONDS -lt $end ] || fail "the agent did not say $1: $(cat "$SK_BASE/agent")"; sleep 0.1
  done
}
# What is left in the temp folder and of the system's objects, with owners.
left() { ls -An "$SK_TMP" | awk 'NR > 1 { print $3, $9 }'; ipcs -m -s | awk '/^0x/ { print $3 }'; }
)sh";

// What the test's thread sees of a segment, or of a set, by id.
struct Segment {
    bool exists = false;
    unsigned long attached = 0;
    pid_t lastUser = 0; // of the last attach or detach
};
struct SemaphoreSet {
    bool exists = false;
    int value = -1;
    time_t lastOperation = 0; // 0: no semop ever
};

class SharedKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base_.isValid());
        base_.setAutoRemove(true);
        basePath_ = QFileInfo(base_.path()).canonicalFilePath();
        program_ = basePath_ + QStringLiteral("/program");
        temp_ = basePath_ + QStringLiteral("/tmpfs/tmp");
        ASSERT_NO_FATAL_FAILURE(testing_support::copyProgramDirectory(program_));
        ASSERT_TRUE(QDir().mkpath(basePath_ + QStringLiteral("/tmpfs")));
        // A shell that holds the namespaces until its input closes, with the tmpfs mounted in them.
        holder_.setProgram(QStringLiteral("unshare"));
        holder_.setArguments({"--ipc", "--net", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                              "ip link set lo up && mount -t tmpfs -o size=256m tmpfs \"$1\" && mkdir \"$1/tmp\" && "
                              "echo ready && exec cat > /dev/null",
                              "holder", basePath_ + QStringLiteral("/tmpfs")});
        holder_.start();
        if (!holder_.waitForStarted(10000))
            GTEST_SKIP() << "no unshare here";
        QElapsedTimer t;
        t.start();
        while (!holder_.canReadLine() && holder_.state() == QProcess::Running && t.elapsed() < 30000)
            holder_.waitForReadyRead(200);
        if (!holder_.canReadLine() || holder_.readLine() != "ready\n")
            GTEST_SKIP() << "no namespaces or tmpfs of its own: " << holder_.readAllStandardError().toStdString();
        holderPid_ = static_cast<pid_t>(holder_.processId());
    }

    void TearDown() override
    {
        if (holderPid_ != 0) {
            // Whatever still runs in the namespaces ends with the case.
            sh("started=$(cat \"$SK_BASE/started\" 2>/dev/null)\n"
               "for f in $started; do kill -TERM \"$(cat \"$f\")\" 2>/dev/null; done\n"
               "for f in $started; do gone \"$(cat \"$f\")\" || kill -KILL \"$(cat \"$f\")\"; done\n"
               "umount \"$SK_BASE/tmpfs\" 2>/dev/null; true",
               false);
        }
        holder_.closeWriteChannel();
        if (!holder_.waitForFinished(10000)) {
            holder_.kill();
            holder_.waitForFinished(10000);
        }
    }

    // Runs a step in the namespaces and returns what it printed. A step that fails is a failure of
    // the case, one that skips (exit 77) a skip: CHECK_STEP then ends the case.
    QByteArray sh(const QString &script, bool judge = true)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), temp_);
        env.insert(QStringLiteral("SK_TMP"), temp_);
        env.insert(QStringLiteral("SK_FILL"), basePath_ + QStringLiteral("/tmpfs/fill"));
        env.insert(QStringLiteral("SK_BASE"), basePath_);
        env.insert(QStringLiteral("SK_PROG"), program_);
        env.insert(QStringLiteral("SK_LEFTOVER"), QStringLiteral(TEST_BIN_DIR "/shm_leftover"));
        env.insert(QStringLiteral("SK_PEER"), QStringLiteral(TEST_BIN_DIR "/shm_peer"));
        env.insert(QStringLiteral("SK_OTHER"), QStringLiteral(TEST_BIN_DIR "/other_node"));
        env.insert(QStringLiteral("SK_EMU"), testing_support::emulatorWords().join(' '));
        env.insert(QStringLiteral("SK_WAIT"), QString::number(waitSeconds()));
        QProcess step;
        step.setProcessEnvironment(env);
        step.setProgram(QStringLiteral("nsenter"));
        step.setArguments({"--target", QString::number(holderPid_), "--ipc", "--net", "--mount", "--", "bash", "-c",
                           QString::fromUtf8(kPrelude) + script});
        step.start();
        if (!step.waitForStarted(10000)) {
            stepFailed_ = true;
            ADD_FAILURE() << "no nsenter: " << qPrintable(step.errorString());
            return {};
        }
        // A step waits for a start and a stop at most.
        if (!step.waitForFinished((2 * waitSeconds() + 30) * 1000)) {
            step.kill();
            step.waitForFinished(10000);
            stepFailed_ = true;
            ADD_FAILURE() << "the step did not end:\n" << script.toStdString();
            return {};
        }
        const QByteArray out = step.readAllStandardOutput();
        const QByteArray err = step.readAllStandardError();
        if (!judge)
            return out;
        if (step.exitCode() == 77) {
            skipped_ = out.mid(out.indexOf("@@@skip")).toStdString();
            return out;
        }
        if (step.exitStatus() != QProcess::NormalExit || step.exitCode() != 0) {
            stepFailed_ = true;
            ADD_FAILURE() << "step failed (" << step.exitCode() << "):\n"
                          << script.toStdString() << "\n--- output:\n"
                          << out.toStdString() << "--- errors:\n"
                          << err.toStdString();
        }
        return out;
    }

    // The bound of one wait: a start takes a second or two natively, several sanitized, ten times
    // that emulated.
    static int waitSeconds()
    {
#ifdef STATION_SANITIZED_BUILD
        const int native = 45;
#else
        const int native = 20;
#endif
        return testing_support::emulated() ? 5 * native : native;
    }

    static int replyMs() { return testing_support::emulated() ? 15000 : 3000; }

    // Runs f on this thread inside the case's IPC and network namespaces, then returns to its own.
    void inside(const std::function<void()> &f)
    {
        const char *const kinds[] = {"ipc", "net"};
        const int types[] = {CLONE_NEWIPC, CLONE_NEWNET};
        int own[2], theirs[2];
        for (int i = 0; i < 2; ++i) {
            own[i] = ::open(QStringLiteral("/proc/thread-self/ns/%1").arg(kinds[i]).toUtf8().constData(),
                            O_RDONLY | O_CLOEXEC);
            theirs[i] = ::open(QStringLiteral("/proc/%1/ns/%2").arg(holderPid_).arg(kinds[i]).toUtf8().constData(),
                               O_RDONLY | O_CLOEXEC);
        }
        bool entered = true;
        for (int i = 0; i < 2; ++i)
            entered = entered && own[i] >= 0 && theirs[i] >= 0 && ::setns(theirs[i], types[i]) == 0;
        if (entered)
            f();
        else
            ADD_FAILURE() << "cannot enter the case's namespaces";
        for (int i = 0; i < 2; ++i) {
            if (own[i] >= 0 && ::setns(own[i], types[i]) != 0)
                std::abort(); // the rest of the run would look at the case's objects
            ::close(own[i]);
            ::close(theirs[i]);
        }
    }

    // Inside: the segment of that id; with fill, its bytes are set to it first.
    static Segment segment(int id, int fill = -1)
    {
        Segment s;
        if (fill >= 0) {
            void *at = ::shmat(id, nullptr, 0);
            if (at == reinterpret_cast<void *>(-1))
                return s;
            shmid_ds ds {};
            ::shmctl(id, IPC_STAT, &ds);
            std::memset(at, fill, ds.shm_segsz);
            ::shmdt(at);
        }
        shmid_ds ds {};
        if (::shmctl(id, IPC_STAT, &ds) != 0)
            return s;
        s.exists = true;
        s.attached = static_cast<unsigned long>(ds.shm_nattch);
        s.lastUser = ds.shm_lpid;
        return s;
    }
    // Inside: its bytes, read through an attachment of the test's own (which makes the test its last user).
    static QByteArray bytesOf(int id)
    {
        shmid_ds ds {};
        void *at = ::shmat(id, nullptr, SHM_RDONLY);
        if (at == reinterpret_cast<void *>(-1) || ::shmctl(id, IPC_STAT, &ds) != 0)
            return {};
        const QByteArray bytes(static_cast<const char *>(at), static_cast<int>(ds.shm_segsz));
        ::shmdt(at);
        return bytes;
    }
    static SemaphoreSet semaphoreSet(int id)
    {
        SemaphoreSet s;
        semid_ds ds {};
        if (::semctl(id, 0, IPC_STAT, &ds) != 0)
            return s;
        s.exists = true;
        s.value = ::semctl(id, 0, GETVAL);
        s.lastOperation = ds.sem_otime;
        return s;
    }

    // Inside: writes bytes into an area through the node's port and waits until the port shows them.
    static void writeThroughPort(unsigned node, unsigned area, const QByteArray &bytes)
    {
        StationClient client(node, replyMs());
        ASSERT_EQ(client.writeArea(area, 0, bytes), 0) << "node " << node << " took no write";
        QElapsedTimer t;
        t.start();
        QByteArray seen;
        while ((seen = client.readArea(area, 0, static_cast<std::uint32_t>(bytes.size()))) != bytes &&
               t.elapsed() < waitSeconds() * 1000)
            QThread::msleep(100);
        ASSERT_EQ(seen.toHex().toStdString(), bytes.toHex().toStdString()) << "node " << node << ", area " << area;
    }
    // Inside: waits until node's engine has run a few more cycles, so every area has been published since.
    static void fewCycles(unsigned node)
    {
        StationClient client(node, replyMs());
        const int from = client.cycleCounter();
        ASSERT_NE(from, -1) << "node " << node << " does not answer";
        QElapsedTimer t;
        t.start();
        while (((client.cycleCounter() - from) & 0xffff) < 5 && t.elapsed() < waitSeconds() * 1000)
            QThread::msleep(50);
    }

    // The number on the last line a step printed.
    static int lastNumber(const QByteArray &out) { return out.trimmed().split('\n').last().trimmed().toInt(); }
    std::string consoles() const
    {
        std::string all;
        for (const char *name : {"console1", "console2", "agent"}) {
            QFile f(basePath_ + '/' + name);
            if (f.open(QIODevice::ReadOnly))
                all += std::string("--- ") + name + ":\n" + f.readAll().toStdString() + "\n";
        }
        return all;
    }

    QTemporaryDir base_;
    QString basePath_, program_, temp_;
    QProcess holder_;
    pid_t holderPid_ = 0;
    std::string skipped_;
    bool stepFailed_ = false;
};

#define CHECK_STEP                                                                                            \
    do {                                                                                                      \
        if (!skipped_.empty())                                                                                \
            GTEST_SKIP() << skipped_;                                                                         \
        if (stepFailed_)                                                                                      \
            FAIL() << consoles();                                                                             \
    } while (0)

// Another program made a segment whose key file meets node 1's area 19 key file, and ended.
struct Leftover {
    const char *label;
    int size; // area 19 has 500 bytes
};

void PrintTo(const Leftover &l, std::ostream *out) { *out << l.label; }

class ForeignSegment : public SharedKeys, public ::testing::WithParamInterface<Leftover> {};

// Node 2 runs, and the key file of one of its areas meets node 1's area 19 key file.
struct Meeting {
    const char *label;
    unsigned area;      // of node 2
    const char *runner; // of node 1
};

const char *const kOwnPids = "unshare --pid --fork --mount-proc";

void PrintTo(const Meeting &m, std::ostream *out) { *out << m.label; }

class RunningNode : public SharedKeys, public ::testing::WithParamInterface<Meeting> {};

} // namespace

TEST_P(ForeignSegment, NodeRunsOnItsOwnAndLeavesIt)
{
    const QByteArray made = sh(QStringLiteral(": > \"$(key_file SMNode1Vam19)\" && "
                                                "meet \"$(key_file SMNode1Vam19)\" \"$(key_file Foreign19)\"\n"
                                                "leftover Foreign19 %1\n"
                                                "ipc_id \"$(ipc_key \"$(key_file Foreign19)\")\"")
                                     .arg(GetParam().size));
    CHECK_STEP;
    const int other = lastNumber(made);
    Segment before;
    inside([&] { before = segment(other, 0x5a); });
    ASSERT_TRUE(before.exists) << made.toStdString();

    sh("start 1 && runs 1");
    CHECK_STEP;
    inside([&] {
        ASSERT_NO_FATAL_FAILURE(writeThroughPort(1, station::ByteMemory, QByteArray::fromHex("c1c1c1c1")));
        ASSERT_NO_FATAL_FAILURE(fewCycles(1));
        const Segment running = segment(other);
        ASSERT_TRUE(running.exists);
        EXPECT_EQ(running.attached, 0u) << "node 1 attached the other's segment";
        EXPECT_EQ(running.lastUser, before.lastUser) << "something attached the other's segment";
        EXPECT_EQ(bytesOf(other), QByteArray(GetParam().size, '\x5a')) << "the other's bytes changed";
    });
    // Agents find the node's own area by key.
    EXPECT_EQ(sh("$SK_EMU \"$SK_PEER\" 1 read 19 0 4").trimmed(), QByteArray("c1c1c1c1"));
    sh("no_advice 1 && stop 1");
    CHECK_STEP;
    inside([&] {
        ASSERT_TRUE(segment(other).exists) << "node 1's stop removed the other's segment";
        EXPECT_EQ(bytesOf(other), QByteArray(GetParam().size, '\x5a'));
    });
    EXPECT_EQ(sh("ids m").trimmed(), QByteArray::number(other)) << "the node's stop left segments of its own";
    if (HasFailure())
        std::cout << consoles();
}

INSTANTIATE_TEST_SUITE_P(sharedkeys, ForeignSegment,
                         ::testing::Values(Leftover{"OfTheAreaSize", 500}, Leftover{"Smaller", 240},
                                           Leftover{"Larger", 4096}),
                         [](const ::testing::TestParamInfo<Leftover> &c) { return std::string(c.param.label); });

TEST_P(RunningNode, BothRunApartAndTheStopOfOneLeavesTheOther)
{
    const unsigned area = GetParam().area;
    const QByteArray two = sh(QStringLiteral(": > \"$(key_file SMNode1Vam19)\" && "
                                             "meet \"$(key_file SMNode1Vam19)\" \"$(key_file SMNode2Vam%1)\"\n"
                                             "start 2 && runs 2\n"
                                             "ids m; echo; ids s")
                                  .arg(area));
    CHECK_STEP;
    sh(QStringLiteral("start 1 '%1' && runs 1").arg(QString::fromUtf8(GetParam().runner)));
    CHECK_STEP;
    inside([&] {
        ASSERT_NO_FATAL_FAILURE(writeThroughPort(1, station::ByteMemory, QByteArray::fromHex("c1c1c1c1")));
        ASSERT_NO_FATAL_FAILURE(writeThroughPort(2, area, QByteArray::fromHex("b2b2b2b2")));
        ASSERT_NO_FATAL_FAILURE(fewCycles(1));
        ASSERT_NO_FATAL_FAILURE(fewCycles(2));
        EXPECT_EQ(StationClient(1, replyMs()).readArea(station::ByteMemory, 0, 4).toHex(), QByteArray("c1c1c1c1"))
            << "node 1 shows node 2's write";
        EXPECT_EQ(StationClient(2, replyMs()).readArea(area, 0, 4).toHex(), QByteArray("b2b2b2b2"))
            << "node 2 shows node 1's write";
    });
    sh("no_advice 1 && stop 1");
    CHECK_STEP;
    // Every segment and set of node 2 as it was, and node 2 still answers with what it holds.
    EXPECT_EQ(sh("ids m; echo; ids s"), two)
        << "node 1's stop changed node 2's objects";
    inside([&] {
        ASSERT_NO_FATAL_FAILURE(fewCycles(2));
        EXPECT_EQ(StationClient(2, replyMs()).readArea(area, 0, 4).toHex(), QByteArray("b2b2b2b2"));
    });
    sh("no_advice 2 && stop 2");
    if (HasFailure())
        std::cout << consoles();
}

INSTANTIATE_TEST_SUITE_P(sharedkeys, RunningNode,
                         ::testing::Values(Meeting{"OfTheSameSize", station::ByteMemory, ""},
                                           Meeting{"Larger", station::RealMemory, ""},
                                           Meeting{"Smaller", station::DiForceValue, ""},
                                           // Node 1 in a PID namespace of its own: node 2's pid reads 0
                                           // there, as if it had ended.
                                           Meeting{"OfTheSameSizeMakerOutOfSight", station::ByteMemory,
                                                   kOwnPids},
                                           Meeting{"LargerMakerOutOfSight", station::RealMemory, kOwnPids},
                                           Meeting{"SmallerMakerOutOfSight", station::DiForceValue, kOwnPids}),
                         [](const ::testing::TestParamInfo<Meeting> &c) { return std::string(c.param.label); });

// Node 2's record copied under node 1's name, the key files of their area 19 meeting: node 1 takes
// neither node 2's running controller for the maker of its areas nor, after node 2's kill, what
// node 2 left for its own.
TEST_F(SharedKeys, AnotherNodesRecordCountsAsNone)
{
    const QString copy =
        QStringLiteral("cp \"$SK_TMP/SMNode2.record\" \"$SK_TMP/SMNode1.record\" || fail no record to copy\n");
    const QByteArray two = sh(": > \"$(key_file SMNode1Vam19)\" && "
                              "meet \"$(key_file SMNode1Vam19)\" \"$(key_file SMNode2Vam19)\"\n"
                              "start 2 && runs 2\n"
                              "ids m; echo; ids s");
    CHECK_STEP;
    const QString runAndStop = QStringLiteral("start 1 && runs 1 && no_advice 1 && stop 1");
    sh(copy + runAndStop);
    CHECK_STEP;
    EXPECT_EQ(sh("ids m; echo; ids s"), two) << "node 1 changed node 2's objects";
    sh(QStringLiteral("kill9 2\n") + copy + runAndStop);
    CHECK_STEP;
    EXPECT_EQ(sh("ids m; echo; ids s"), two) << "node 1 took on or removed what node 2 left";
    if (HasFailure())
        std::cout << consoles();
}

// Another program's semaphore set, its maker ended, under the key of node 1's semaphore key file
// for area 19: never given a value or operated on, nor removed.
TEST_F(SharedKeys, ForeignSemaphoreSetIsLeftAlone)
{
    const QByteArray made = sh(": > \"$(key_file SMNode1Vam19 sem)\" && "
                               "meet \"$(key_file SMNode1Vam19 sem)\" \"$(key_file Foreign19 sem)\"\n"
                               "leftover Foreign19 lock\n"
                               "ipc_id \"$(ipc_key \"$(key_file Foreign19 sem)\")\" s");
    CHECK_STEP;
    const int other = lastNumber(made);
    inside([&] {
        ASSERT_EQ(::semctl(other, 0, SETVAL, 7), 0) << made.toStdString();
        ASSERT_EQ(semaphoreSet(other).lastOperation, 0);
    });
    sh("start 1 && runs 1");
    CHECK_STEP;
    const auto untouched = [&](const char *when) {
        const SemaphoreSet set = semaphoreSet(other);
        ASSERT_TRUE(set.exists) << when << " the other's set is gone";
        EXPECT_EQ(set.value, 7) << when;
        EXPECT_EQ(set.lastOperation, 0) << when << " the other's set was operated on";
    };
    inside([&] {
        // Area 19 locked by the node's engine and by an agent that finds it by key.
        ASSERT_NO_FATAL_FAILURE(writeThroughPort(1, station::ByteMemory, QByteArray::fromHex("c1c1c1c1")));
        ASSERT_NO_FATAL_FAILURE(fewCycles(1));
        untouched("while node 1 runs,");
    });
    EXPECT_EQ(sh("$SK_EMU \"$SK_PEER\" 1 read 19 0 4").trimmed(), QByteArray("c1c1c1c1"));
    sh("no_advice 1 && stop 1");
    CHECK_STEP;
    inside([&] { untouched("after node 1's stop,"); });
    if (HasFailure())
        std::cout << consoles();
}

// Killed outright while an agent is attached, the node takes on the segments it made, the one it
// made under a key of its own where another program's segment took its key included; the other's
// stays untouched.
TEST_F(SharedKeys, OwnCrashLeftoverTakenOnWithAnAgentAttached)
{
    const QByteArray made = sh(": > \"$(key_file SMNode1Vam19)\" && "
                               "meet \"$(key_file SMNode1Vam19)\" \"$(key_file Foreign19)\"\n"
                               "leftover Foreign19 500\n"
                               "ipc_id \"$(ipc_key \"$(key_file Foreign19)\")\"");
    CHECK_STEP;
    const int other = lastNumber(made);
    Segment before;
    inside([&] { before = segment(other, 0x5a); });
    ASSERT_TRUE(before.exists) << made.toStdString();
    const QString others = QStringLiteral("ids m | tr ' ' '\\n' | grep -vx %1 | tr '\\n' ' '").arg(other);
    const QByteArray first = sh(QStringLiteral("start 1 && runs 1\n") + others);
    CHECK_STEP;
    const auto untouched = [&] {
        const Segment now = segment(other);
        ASSERT_TRUE(now.exists);
        EXPECT_EQ(now.attached, 0u) << "node 1 attached the other's segment";
        EXPECT_EQ(now.lastUser, before.lastUser) << "something attached the other's segment";
        EXPECT_EQ(bytesOf(other), QByteArray(500, '\x5a')) << "the other's bytes changed";
    };
    inside([&] { untouched(); });
    sh("kill9 1 && agent\n"
       "end=$((SECONDS + SK_WAIT))\n"
       "until ipcs -m | awk '$6 > 0 { found = 1 } END { exit !found }'; do\n"
       "  alive \"$(pid agent)\" || fail the agent ended: \"$(cat \"$SK_BASE/agent\")\"\n"
       "  [ $SECONDS -lt $end ] || fail the agent did not attach; sleep 0.2\n"
       "done");
    CHECK_STEP;
    const QByteArray second = sh(QStringLiteral("start 1 && runs 1\n") + others);
    CHECK_STEP;
    EXPECT_EQ(second, first) << "the restart did not run on the leftovers it made";
    inside([&] { untouched(); });
    sh("alive \"$(pid agent)\" || fail the agent ended: \"$(cat \"$SK_BASE/agent\")\"\n"
       "no_advice 1 && stop 1");
    if (HasFailure())
        std::cout << consoles();
}

// What becomes of node 1's key files while it runs, served by its remote-read agent, and how the
// run ends.
struct KeyFilesFate {
    const char *label;
    const char *change; // shell lines run while both run
    bool killed;        // the run ends with a kill and a restart before the clean stop
    unsigned releases;  // the times the agent lets go of the channel areas, the stop's included
    bool nothingLeft;   // once the agent let go after the stop
};

void PrintTo(const KeyFilesFate &f, std::ostream *out) { *out << f.label; }

class AgentOfTheNode : public SharedKeys, public ::testing::WithParamInterface<KeyFilesFate> {
protected:
    // Program 1 of task 1, the only task: element 1 (block 292) reads RealVariables point 5 of the
    // station at 127.0.0.1 into RealMemory point 1 through channel 1, laid into the area images that
    // node 1 loads at its start. The agent reads that station on node 1's port.
    void layRemoteRead()
    {
        BlockBench bench;
        Element read = bench.element(1, 292, 2);
        const double inputs[] = {1, 127, 0, 0, 1, 13, 5, 11, 1, 1, 1};
        for (int k = 1; k <= 11; ++k)
            read.set(k, inputs[k - 1]);
        ControlProgram(bench.engine()).program(1, {1}).task(1, {1}).mainList({1});
        testing_support::layProgramImages(bench, program_);
    }
    // Inside: writes value into RealVariables point 5 and waits until the agent's copy of it shows
    // in RealMemory point 1.
    static void copied(float value)
    {
        QByteArray bytes(4, '\0');
        le::putF32(reinterpret_cast<unsigned char *>(bytes.data()), value);
        StationClient client(1, replyMs());
        ASSERT_EQ(client.writeArea(station::RealVariables, 4 * 4, bytes), 0) << "node 1 took no write";
        QElapsedTimer t;
        t.start();
        QByteArray seen;
        while ((seen = client.readArea(station::RealMemory, 0, 4)) != bytes && t.elapsed() < waitSeconds() * 1000)
            QThread::msleep(100);
        ASSERT_EQ(seen.toHex().toStdString(), bytes.toHex().toStdString()) << "not copied by the agent";
    }
};

// The agent serves node 1 on while it runs, whatever becomes of the key files by which it found the
// node; after a kill it serves the node's next run, and after a clean stop it lets go of the channel
// areas, so that nothing of the node is left.
TEST_P(AgentOfTheNode, ServesWhileTheNodeRunsAndLetsGoOnceItStops)
{
    const KeyFilesFate &fate = GetParam();
    ASSERT_NO_FATAL_FAILURE(layRemoteRead());
    sh("start 1 && runs 1 && agent --port 65001 && agent_said 'serving the channels of node 1'");
    CHECK_STEP;
    inside([&] { ASSERT_NO_FATAL_FAILURE(copied(1.5f)); });
    ASSERT_FALSE(HasFailure()) << consoles();
    // A second for an agent that would take the change for a stop.
    sh(QString::fromUtf8(fate.change) +
       "\nsleep 1; ! grep -F stopped \"$SK_BASE/agent\" || fail the agent let go of the running node");
    CHECK_STEP;
    inside([&] { ASSERT_NO_FATAL_FAILURE(copied(2.5f)); });
    ASSERT_FALSE(HasFailure()) << consoles();
    if (fate.killed) {
        sh("kill9 1 && start 1 && runs 1");
        CHECK_STEP;
        inside([&] { ASSERT_NO_FATAL_FAILURE(copied(3.5f)); });
        ASSERT_FALSE(HasFailure()) << consoles();
    }
    sh(QStringLiteral("stop 1 && agent_said 'node 1 stopped; channel areas released' %1 && "
                      "agent_said 'waiting for node 1' %1")
           .arg(fate.releases));
    CHECK_STEP;
    if (fate.nothingLeft) {
        EXPECT_EQ(sh("ipcs -m -s | grep '^0x'; ls -A \"$SK_TMP\" | grep '^qipc_'; true"), QByteArray())
            << "left while the agent waits";
    }
    EXPECT_EQ(sh("grep -c stopped \"$SK_BASE/agent\"").trimmed(), QByteArray::number(fate.releases));
    if (HasFailure())
        std::cout << consoles();
}

// A temp folder removed under the running node takes the channel areas' locks with it at the stop:
// the agent lets go of the areas all the same, and serves the node's next run in the folder made
// anew.
TEST_F(AgentOfTheNode, ServesTheNextRunAfterTheTempFolderWent)
{
    ASSERT_NO_FATAL_FAILURE(layRemoteRead());
    sh("start 1 && runs 1 && agent --port 65001 && agent_said 'serving the channels of node 1'");
    CHECK_STEP;
    inside([&] { ASSERT_NO_FATAL_FAILURE(copied(1.5f)); });
    ASSERT_FALSE(HasFailure()) << consoles();
    sh("rm -rf \"$SK_TMP\" && stop 1 && agent_said 'waiting for node 1' && mkdir \"$SK_TMP\" && start 1 && "
       "runs 1 && agent_said 'serving the channels of node 1' 2");
    CHECK_STEP;
    inside([&] { ASSERT_NO_FATAL_FAILURE(copied(2.5f)); });
    ASSERT_FALSE(HasFailure()) << consoles();
    sh("stop 1 && agent_said 'waiting for node 1' 2");
    CHECK_STEP;
    EXPECT_EQ(sh("ipcs -m -s | grep '^0x'; ls -A \"$SK_TMP\" | grep '^qipc_'; true"), QByteArray())
        << "left while the agent waits";
}

INSTANTIATE_TEST_SUITE_P(
    sharedkeys, AgentOfTheNode,
    ::testing::Values(
        // Area 43 is SaveControl, 45 and 46 the channel areas.
        KeyFilesFate{"SaveControlKeyFileRemoved", "rm \"$(key_file SMNode1Vam43)\"", false, 1, true},
        KeyFilesFate{"ChannelKeyFileRemoved", "rm \"$(key_file SMNode1Vam46)\"", false, 1, true},
        KeyFilesFate{"AllKeyFilesRemoved", "rm \"$SK_TMP\"/qipc_*", false, 1, true},
        KeyFilesFate{"SaveControlKeyFileMadeAnew", "f=$(key_file SMNode1Vam43) && rm \"$f\" && sleep 1 && : > \"$f\"",
                     false, 1, true},
        KeyFilesFate{"KilledAndRestarted", "", true, 1, true},
        // The restart makes every area anew under new key files, and the agent moves over; the
        // killed run's other areas stay, as no key file gives them any more.
        KeyFilesFate{"AllKeyFilesRemovedKilledAndRestarted", "rm \"$SK_TMP\"/qipc_*", true, 2, false},
        // The restart makes one area anew and takes on the rest; the agent moves over once the
        // restart holds the channel areas it took on; the killed run's SaveControl stays.
        KeyFilesFate{"SaveControlKeyFileRemovedKilledAndRestarted", "rm \"$(key_file SMNode1Vam43)\"", true, 2, false},
        KeyFilesFate{"RepliesKeyFileRemovedKilledAndRestarted", "rm \"$(key_file SMNode1Vam46)\"", true, 2, true},
        KeyFilesFate{"RequestsKeyFileRemovedKilledAndRestarted", "rm \"$(key_file SMNode1Vam45)\"", true, 2, true}),
    [](const ::testing::TestParamInfo<KeyFilesFate> &c) { return std::string(c.param.label); });

// The user the node is refused to after another user's controller was killed outright: uid 54370,
// or root.
struct Refused {
    const char *label;
    unsigned uid;
};

void PrintTo(const Refused &r, std::ostream *out) { *out << r.label; }

class AnotherUsersCrash : public SharedKeys, public ::testing::WithParamInterface<Refused> {};

// In a shared temp folder that keeps files to their owners, as /tmp does, uid 54371's controller,
// run from a copy of its own, is killed outright. The one line that refuses the node names whose
// leftovers they are and the one step that clears them; followed, it leaves nothing of uid 54371's,
// and then the node runs, and its stop leaves nothing either.
TEST_P(AnotherUsersCrash, OneLineSaysWhatClearsItAndFollowingItWorks)
{
    const unsigned uid = GetParam().uid;
    const QString as = uid != 0 ? QStringLiteral("SK_AS=%1 ").arg(uid) : QString();
    const char *const other = "SK_AS=54371 SK_FROM=\"$SK_BASE/other\" ";
    sh(QStringLiteral("chmod 755 \"$SK_BASE\" \"$SK_BASE/tmpfs\" && chmod 1777 \"$SK_TMP\" && cp -a \"$SK_PROG\" "
                      "\"$SK_BASE/other\" && chown -R 54371:54371 \"$SK_BASE/other\" || fail cannot hand a copy over\n"
                      "%1%2start 1 && runs 1 && kill9 1\n"
                      "[ \"$(ipcs -m | grep -c '^0x')\" = 51 ] || fail the kill left no segments")
           .arg(uid != 0 ? QStringLiteral("chown -R %1:%1 \"$SK_PROG\" || fail cannot hand the copy over\n").arg(uid)
                         : QString(),
                QString::fromUtf8(other)));
    CHECK_STEP;
    const QByteArray console = sh(as + "start 1 && refused 1 && cat \"$SK_BASE/console1\"");
    CHECK_STEP;
    QList<QByteArray> refusals;
    for (const QByteArray &line : console.split('\n'))
        if (line.contains("not run"))
            refusals << line;
    ASSERT_EQ(refusals.size(), 1) << console.toStdString();
    const QByteArray temp = QFile::encodeName(temp_);
    EXPECT_TRUE(refusals.first().contains("its lock file " + temp + "/SMNode1.lock belongs to uid 54371; "))
        << console.toStdString();
    ASSERT_TRUE(refusals.first().endsWith("have uid 54371 start the node with the temp folder " + temp +
                                          " and stop it, which takes on what uid 54371's run of it left there and "
                                          "removes it all"))
        << console.toStdString();

    sh(QString::fromUtf8(other) + "start 1 && runs 1 && no_advice 1 && stop 1");
    CHECK_STEP;
    EXPECT_EQ(sh("left"), QByteArray()) << "left after uid 54371's run";
    sh(as + "start 1 && runs 1 && no_advice 1 && stop 1");
    CHECK_STEP;
    EXPECT_EQ(sh("left"), QByteArray()) << "left after the node's run";
    if (HasFailure())
        std::cout << consoles();
}

INSTANTIATE_TEST_SUITE_P(sharedkeys, AnotherUsersCrash,
                         ::testing::Values(Refused{"AnotherUser", 54370}, Refused{"Root", 0}),
                         [](const ::testing::TestParamInfo<Refused> &c) { return std::string(c.param.label); });

// Under a umask that leaves its user neither reading nor writing what it makes, a node killed
// outright is taken on whole by its next start, which reads its saved files too, and a clean stop
// leaves nothing.
TEST_F(SharedKeys, UnderATightUmaskACrashIsTakenOn)
{
    sh("chmod 755 \"$SK_BASE\" && chown -R 54372:54372 \"$SK_PROG\" \"$SK_TMP\" || fail cannot hand the copy over\n"
       "umask 0477; SK_AS=54372 start 1 && runs 1 && kill9 1");
    CHECK_STEP;
    const QByteArray left = sh("ids m; echo; ids s");
    sh("umask 0477; SK_AS=54372 start 1 && runs 1");
    CHECK_STEP;
    EXPECT_EQ(sh("ids m; echo; ids s"), left) << "the restart did not run on what the killed run left";
    sh("no_advice 1 && ! grep -nE 'record|not read' \"$SK_BASE/console1\" && stop 1");
    CHECK_STEP;
    EXPECT_EQ(sh("left"), QByteArray()) << "left after a clean stop";
    if (HasFailure())
        std::cout << consoles();
}

// Node 1 killed at one instant of its start or its stop, as strace cuts it there.
struct Cut {
    const char *label;
    const char *steps; // shell lines that end with node 1 killed
};

void PrintTo(const Cut &c, std::ostream *out) { *out << c.label; }

class KilledAtAnInstant : public SharedKeys, public ::testing::WithParamInterface<Cut> {};

// Another user's empty key files for every segment of node 1, in the temp folder shared as /tmp
// is: root replaces each by a key search, the set's key file first, then the segment's, area by
// area and then the mirrors. Node 1 is then killed as it is about to rename the key search's Nth
// new file into its place (its set is made and recorded by then, for a set's key file).
#define KILLED_AT_RENAME(n)                                                                                   \
    "chmod 755 \"$SK_BASE\" \"$SK_BASE/tmpfs\" && chmod 1777 \"$SK_TMP\" || fail cannot share the temp folder\n" \
    "for k in $(seq 0 46 | sed 's/^/Vam/') Phsc0 Phsc1 Phsc2 Phsc3; do\n"                                      \
    "  for f in \"$(key_file SMNode1$k)\" \"$(key_file SMNode1$k sem)\"; do\n"                                  \
    "    : > \"$f\" && chown 54373:54373 \"$f\" || fail cannot plant \"$f\"\n"                                    \
    "  done\n"                                                                                                 \
    "done\n"                                                                                                   \
    "calls=rename,renameat,renameat2\n"                                                                        \
    "(cd \"$SK_PROG/cwd\" && exec strace -f -o /dev/null -e trace=$calls -e inject=$calls:signal=KILL:when=" #n \
    " $SK_EMU \"$SK_PROG/controller\") > \"$SK_BASE/console1\" 2>&1 < /dev/null\n"                              \
    "code=$?; [ $code = 137 ] || fail \"node 1 was not killed ($code): $(console 1)\"\n"                        \
    "ls -A \"$SK_TMP\" | grep -q '^\\.SMNode1Key' || fail the kill came after the key search\n"

// strace's own kills and delays, with its tracees as this machine lets it have them.
#define STRACE_HERE                                                                                           \
    "command -v strace > /dev/null || skip no strace\n"                                                        \
    "(strace -o /dev/null -e trace=uname -e inject=uname:signal=KILL uname) > /dev/null 2>&1; [ $? = 137 ] "                        \
    "|| skip strace cannot kill its tracees here\n"

// In the stop, right after the framework removed area 19's set's key file, held there by strace;
// killed while strace holds it: once strace lets go, the kill ends it before it runs on.
#define KILLED_IN_THE_STOP(beforeTheStop)                                                               \
    "start 1 && runs 1\n" beforeTheStop                                                                 \
    "calls=unlink,unlinkat\n"                                                                           \
    "strace -o \"$SK_BASE/trace\" -p \"$(pid 1)\" -P \"$(key_file SMNode1Vam19 sem)\" -e trace=$calls " \
    "-e inject=$calls:delay_exit=600000000 2> /dev/null & tracer=$!\n"                                  \
    "end=$((SECONDS + SK_WAIT))\n"                                                                      \
    "until grep -q '^TracerPid:[[:space:]]*[1-9]' \"/proc/$(pid 1)/status\"; do\n"                      \
    "  [ $SECONDS -lt $end ] || fail strace did not attach; sleep 0.1\n"                                \
    "done\n"                                                                                            \
    "kill -TERM \"$(pid 1)\"\n"                                                                         \
    "until grep -q DELAYED \"$SK_BASE/trace\" 2> /dev/null; do\n"                                       \
    "  alive \"$(pid 1)\" || fail \"node 1 stopped past it: $(console 1)\"\n"                           \
    "  [ $SECONDS -lt $end ] || fail the stop did not come to it; sleep 0.1\n"                          \
    "done\n"                                                                                            \
    "kill -KILL \"$(pid 1)\" && kill -KILL $tracer && wait $tracer; gone \"$(pid 1)\" || fail node 1 outlived kill -9"

const Cut kCuts[] = {
    {"AtTheRenameOfASetsKeyFile", STRACE_HERE KILLED_AT_RENAME(1)},
    {"AtTheRenameOfASegmentsKeyFile", STRACE_HERE KILLED_AT_RENAME(2)},
    {"AtTheRenameOfAMirrorSetsKeyFile", STRACE_HERE KILLED_AT_RENAME(95)},
    {"InTheStopAfterASetsKeyFileWent", STRACE_HERE KILLED_IN_THE_STOP("")},
    // The same in a temp folder that shows every file as nobody's, as the node's lock file shows.
    {"InTheStopInAFolderThatShowsFilesAsNobodys",
     STRACE_HERE
     "command -v bindfs > /dev/null || skip no bindfs\n"
     "mkdir \"$SK_BASE/tmpfs/files\" || fail no folder for the view\n"
     "bindfs -f --force-user=nobody --force-group=nogroup \"$SK_BASE/tmpfs/files\" \"$SK_TMP\" > \"$SK_BASE/bindfs\" 2>&1 &\n"
     "echo $! > \"$SK_BASE/pidview\"; echo \"$SK_BASE/pidview\" >> \"$SK_BASE/started\"\n"
     "n=0; until mountpoint -q \"$SK_TMP\"; do\n"
     "  n=$((n+1)); [ $n -lt 100 ] || skip no FUSE mount here: \"$(cat \"$SK_BASE/bindfs\")\"; sleep 0.1\n"
     "done\n" KILLED_IN_THE_STOP("")},
    // The same in a temp folder with no inode left: the stop has room for no new file.
    {"InTheStopInAFullFolder",
     STRACE_HERE KILLED_IN_THE_STOP(
         "mountpoint -q \"$SK_BASE/tmpfs\" || fail the tmpfs of the temp folder is not mounted\n"
         "used=$(($(df --output=iused \"$SK_BASE/tmpfs\" | tail -n 1))) && "
         "mount -o remount,nr_inodes=$used \"$SK_BASE/tmpfs\" || skip no tmpfs of fewer inodes\n"
         "! : > \"$SK_TMP/one-more\" 2> /dev/null || fail the temp folder is not full\n")
     "\nmount -o remount,nr_inodes=100000 \"$SK_BASE/tmpfs\" || fail cannot give the temp folder inodes again"},
};

#undef KILLED_AT_RENAME
#undef KILLED_IN_THE_STOP
#undef STRACE_HERE

// Whatever instant the kill came at, the next start takes on or removes all that the killed run
// made, and its clean stop leaves nothing: no segment, no set, no file in the temp folder.
TEST_P(KilledAtAnInstant, NextRunLeavesNothing)
{
    sh(QString::fromUtf8(GetParam().steps));
    CHECK_STEP;
    sh("start 1 && runs 1 && no_advice 1 && stop 1");
    CHECK_STEP;
    EXPECT_EQ(sh("left"), QByteArray()) << "left after the run that followed the kill";
    if (HasFailure())
        std::cout << consoles();
}

INSTANTIATE_TEST_SUITE_P(sharedkeys, KilledAtAnInstant, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<Cut> &c) { return std::string(c.param.label); });
