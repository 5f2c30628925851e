#include "pluginfiles.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pluginfiles {

namespace {

// What this build loads: its own class, byte order and machine.
#if UINTPTR_MAX > 0xffffffffu
using Ehdr = Elf64_Ehdr;
using Phdr = Elf64_Phdr;
using Shdr = Elf64_Shdr;
using Sym = Elf64_Sym;
constexpr unsigned char kClass = ELFCLASS64;
constexpr int kBits = 64;
#else
using Ehdr = Elf32_Ehdr;
using Phdr = Elf32_Phdr;
using Shdr = Elf32_Shdr;
using Sym = Elf32_Sym;
constexpr unsigned char kClass = ELFCLASS32;
constexpr int kBits = 32;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif

#if defined(__x86_64__)
constexpr unsigned kMachine = EM_X86_64;
#elif defined(__i386__)
constexpr unsigned kMachine = EM_386;
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr unsigned kMachine = EM_ARM;
#else
#error "the ELF machine number of this target is not known here"
#endif

// A trial load that reports no progress for this long is taken for a loader that hangs.
constexpr int kStallMs = 20000;

// A range of the file, in bytes: inside it when it ends at or before its end.
bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize)
{
    return offset <= fileSize && length <= fileSize - offset;
}

bool readAt(QFile &file, std::uint64_t offset, void *into, std::uint64_t length)
{
    return file.seek(static_cast<qint64>(offset)) &&
           file.read(static_cast<char *>(into), static_cast<qint64>(length)) == static_cast<qint64>(length);
}

QString tableFault(QFile &file, const Ehdr &h, std::uint64_t size)
{
    if (h.e_phnum == 0 || h.e_phentsize != sizeof(Phdr))
        return QStringLiteral("no program header table");
    if (!inside(h.e_phoff, std::uint64_t(h.e_phnum) * sizeof(Phdr), size))
        return QStringLiteral("program header table beyond the end of the file");
    if (h.e_shoff != 0 || h.e_shnum != 0) {
        if (h.e_shentsize != sizeof(Shdr) || !inside(h.e_shoff, sizeof(Shdr), size))
            return QStringLiteral("section header table beyond the end of the file");
        std::uint64_t count = h.e_shnum;
        if (count == 0) { // more sections than the header's field holds: the count stands in section 0
            Shdr first;
            if (!readAt(file, h.e_shoff, &first, sizeof first))
                return QStringLiteral("section header table unreadable");
            count = first.sh_size;
        }
        if (count > size / sizeof(Shdr) || !inside(h.e_shoff, count * sizeof(Shdr), size))
            return QStringLiteral("section header table beyond the end of the file");
    }
    std::vector<Phdr> segments(h.e_phnum);
    if (!readAt(file, h.e_phoff, segments.data(), segments.size() * sizeof(Phdr)))
        return QStringLiteral("program header table unreadable");
    int loads = 0;
    for (const Phdr &p : segments) {
        if (p.p_type != PT_LOAD)
            continue;
        ++loads;
        if (!inside(p.p_offset, p.p_filesz, size))
            return QStringLiteral("loadable segment beyond the end of the file");
    }
    return loads > 0 ? QString() : QStringLiteral("no loadable segment");
}

// The entry a plug-in is called through must be code: a data object of that name is found by the
// loader all the same, and the first element of that function would jump into it.
QString entryFault(QFile &file, const Ehdr &h, std::uint64_t size)
{
    // Sections are not needed to load a file: whatever is missing or out of bounds here leaves the
    // verdict to the loader's own lookup.
    if (h.e_shoff == 0 || h.e_shentsize != sizeof(Shdr) || !inside(h.e_shoff, sizeof(Shdr), size))
        return QString();
    Shdr first;
    if (!readAt(file, h.e_shoff, &first, sizeof first))
        return QString();
    const std::uint64_t count = h.e_shnum != 0 ? h.e_shnum : first.sh_size;
    if (count > size / sizeof(Shdr) || !inside(h.e_shoff, count * sizeof(Shdr), size))
        return QString();
    std::vector<Shdr> sections(count);
    if (!readAt(file, h.e_shoff, sections.data(), count * sizeof(Shdr)))
        return QString();
    for (const Shdr &table : sections) {
        if (table.sh_type != SHT_DYNSYM)
            continue;
        if (table.sh_entsize != sizeof(Sym) || !inside(table.sh_offset, table.sh_size, size) ||
            table.sh_link >= count)
            return QString();
        const Shdr &names = sections[table.sh_link];
        if (names.sh_type != SHT_STRTAB || !inside(names.sh_offset, names.sh_size, size) ||
            names.sh_size > std::uint64_t(INT_MAX))
            return QString();
        std::vector<Sym> symbols(table.sh_size / sizeof(Sym));
        QByteArray strings(static_cast<int>(names.sh_size), Qt::Uninitialized);
        if (!readAt(file, table.sh_offset, symbols.data(), symbols.size() * sizeof(Sym)) ||
            !readAt(file, names.sh_offset, strings.data(), names.sh_size))
            return QString();
        static const char kEntry[] = "VamALG"; // with its terminating zero
        for (const Sym &s : symbols) {
            // Undefined and local symbols are none the loader's lookup would return.
            if (s.st_shndx == SHN_UNDEF || (s.st_info >> 4) == STB_LOCAL)
                continue;
            if (s.st_name >= names.sh_size || names.sh_size - s.st_name < sizeof kEntry ||
                std::memcmp(strings.constData() + s.st_name, kEntry, sizeof kEntry) != 0)
                continue;
            const unsigned type = s.st_info & 0xf; // ELF32_ST_TYPE and ELF64_ST_TYPE alike
            if (type == STT_FUNC || type == STT_GNU_IFUNC)
                return QString();
            const QString kind = type == STT_OBJECT || type == STT_COMMON ? QStringLiteral("a data object")
                                 : type == STT_TLS ? QStringLiteral("thread-local data")
                                                   : QStringLiteral("an ELF symbol of type %1").arg(type);
            return QStringLiteral("its entry VamALG is %1, not a function").arg(kind);
        }
        return QString();
    }
    return QString();
}

// The child's whole work: load each file, one byte to the parent after each. Nothing of the parent's
// state is touched but the loader's own, so a fault ends only this process.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

[[noreturn]] void trialChild(const std::vector<const char *> &files, std::size_t from, int out, pid_t parent)
{
    // The child holds the node's segments as the parent had attached them: a station killed
    // outright must not leave it behind, holding them for ever, or a restart takes them for a
    // running node's.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(0);
    // The parent's handlers and descriptors are no part of the trial: a plug-in that raises a stop
    // signal would otherwise stop the parent through its handler's pipe, instead of ending this
    // process. As across exec, every handled signal takes its default action (SIGKILL, SIGSTOP and
    // the C library's own refuse the change) and an ignored one stays ignored: a hangup that nohup
    // keeps from the station must not end its trial either. None is blocked.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &byDefault, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Only the report pipe and the standard descriptors stay open.
    constexpr int kReport = STDERR_FILENO + 1;
    if (out != kReport) {
        ::dup2(out, kReport);
        out = kReport;
    }
    if (::close_range(kReport + 1, ~0u, 0) != 0) { // a kernel before 5.9
        const long limit = ::sysconf(_SC_OPEN_MAX);
        for (int fd = kReport + 1; fd < limit; ++fd)
            ::close(fd);
    }
    // A crash here is expected of a damaged file: no core file at every start.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // What plug-ins log as they load, and what the loader says as it fails, belong to the parent's
    // own load and report: the trial says nothing, on the console or in the log file.
    qInstallMessageHandler(dropMessage);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO && null != out)
            ::close(null);
    }
    for (std::size_t i = from; i < files.size(); ++i) {
        ::dlopen(files[i], RTLD_NOW | RTLD_LOCAL); // a refusal is the parent's own load's to report
        const char done = 1;
        while (::write(out, &done, 1) < 0 && errno == EINTR) {
        }
    }
    ::_exit(0);
}

// Signals of a fault in the code that ran; any other (a plug-in's raise(SIGTERM), say) ended it on purpose.
bool faultSignal(int sig)
{
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        if (sig == fault)
            return true;
    return false;
}

// Runs one child from file `from` on; returns the index of the first file it did not finish
// (files.size() when it finished them all) and why.
std::size_t trialRun(const std::vector<const char *> &files, std::size_t from, QString *why)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return files.size(); // no trial without a pipe: the header checks stand alone
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return files.size();
    }
    if (pid == 0) {
        ::close(fds[0]);
        trialChild(files, from, fds[1], parent);
    }
    ::close(fds[1]);
    std::size_t done = from;
    bool stalled = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, kStallMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            stalled = true;
            ::kill(pid, SIGKILL); // our own child, not yet waited for
            break;
        }
        char buffer[256];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (done < files.size()) {
        if (stalled)
            *why = QStringLiteral("the loader did not finish it within %1 s").arg(kStallMs / 1000);
        else if (WIFSIGNALED(status))
            *why = QStringLiteral("the loader %1 on it (signal %2, %3)")
                       .arg(faultSignal(WTERMSIG(status)) ? QStringLiteral("crashed") : QStringLiteral("ended the process"))
                       .arg(WTERMSIG(status))
                       .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))));
        else
            *why = QStringLiteral("the loader ended the process on it (exit code %1)").arg(WEXITSTATUS(status));
    }
    return done;
}

struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t mtimeNs;
    bool operator==(const Identity &o) const
    {
        return std::tie(device, inode, size, mtimeNs) == std::tie(o.device, o.inode, o.size, o.mtimeNs);
    }
};

bool identify(const QString &path, Identity *id)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino, st.st_size, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

struct Verdict {
    Identity id;
    QString fault;
};

std::mutex verdictsLock;
std::map<QString, Verdict> verdicts;

} // namespace

QString resolve(const QString &base, Unfollowed *unfollowed)
{
    const QFileInfo info(base);
    const QString dir = info.path() + QLatin1Char('/');
    const QString name = info.fileName();
    const QString candidates[] = {base, base + QLatin1String(".so"), dir + QLatin1String("lib") + name,
                                  dir + QLatin1String("lib") + name + QLatin1String(".so")};
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    if (unfollowed) {
        *unfollowed = {};
        for (const QString &candidate : candidates) {
            const QByteArray path = QFile::encodeName(candidate);
            struct stat st;
            if (::stat(path.constData(), &st) == 0)
                continue;
            const int error = errno;
            if (::lstat(path.constData(), &st) == 0) {
                *unfollowed = {candidate, QStringLiteral("a link that cannot be followed: %1").arg(qt_error_string(error))};
                break;
            }
        }
    }
    return QString();
}

QString headerFault(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("a folder, not a file");
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read: %1").arg(file.errorString());
    const std::uint64_t size = static_cast<std::uint64_t>(file.size());
    Ehdr h;
    if (size < EI_NIDENT || !readAt(file, 0, h.e_ident, EI_NIDENT))
        return QStringLiteral("shorter than an ELF header (%1 bytes)").arg(size);
    if (h.e_ident[EI_MAG0] != ELFMAG0 || h.e_ident[EI_MAG1] != ELFMAG1 || h.e_ident[EI_MAG2] != ELFMAG2 ||
        h.e_ident[EI_MAG3] != ELFMAG3)
        return QStringLiteral("not an ELF file");
    if (h.e_ident[EI_CLASS] != kClass)
        return QStringLiteral("not a %1-bit object").arg(kBits);
    if (h.e_ident[EI_DATA] != kData)
        return QStringLiteral("built for the other byte order");
    if (size < sizeof h || !readAt(file, 0, &h, sizeof h))
        return QStringLiteral("shorter than an ELF header (%1 bytes)").arg(size);
    if (h.e_machine != kMachine)
        return QStringLiteral("built for another machine (ELF machine %1, this station is %2)")
            .arg(h.e_machine)
            .arg(kMachine);
    if (h.e_type != ET_DYN)
        return QStringLiteral("not a shared object");
    const QString fault = tableFault(file, h, size);
    return fault.isEmpty() ? entryFault(file, h, size) : fault;
}

std::vector<QString> trialFaults(const std::vector<QString> &paths)
{
    std::vector<QByteArray> names;
    std::vector<const char *> files;
    names.reserve(paths.size());
    for (const QString &p : paths)
        names.push_back(QFile::encodeName(p));
    for (const QByteArray &n : names)
        files.push_back(n.constData());
    std::vector<QString> out(paths.size());
    std::size_t next = 0;
    while (next < files.size()) {
        QString why;
        const std::size_t stopped = trialRun(files, next, &why);
        if (stopped >= files.size())
            break;
        out[stopped] = why;
        next = stopped + 1;
    }
    return out;
}

std::vector<QString> faults(const std::vector<QString> &paths)
{
    std::vector<QString> out(paths.size());
    std::vector<Identity> ids(paths.size());
    std::vector<bool> known(paths.size());
    std::vector<QString> trial;
    std::vector<std::size_t> trialIndex;
    std::lock_guard<std::mutex> hold(verdictsLock);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (identify(paths[i], &ids[i])) {
            const auto verdict = verdicts.find(paths[i]);
            if (verdict != verdicts.end() && verdict->second.id == ids[i]) {
                out[i] = verdict->second.fault;
                continue;
            }
            known[i] = true;
        }
        out[i] = headerFault(paths[i]);
        if (out[i].isEmpty()) {
            trial.push_back(paths[i]);
            trialIndex.push_back(i);
        } else if (known[i]) {
            verdicts[paths[i]] = {ids[i], out[i]};
        }
    }
    if (trial.empty())
        return out;
    const std::vector<QString> found = trialFaults(trial);
    for (std::size_t k = 0; k < trial.size(); ++k) {
        const std::size_t i = trialIndex[k];
        out[i] = found[k];
        if (known[i])
            verdicts[paths[i]] = {ids[i], found[k]};
    }
    return out;
}

} // namespace pluginfiles
