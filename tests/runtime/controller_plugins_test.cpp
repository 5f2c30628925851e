// Damaged plug-in files in VamFunc/ of the real controller: cut short, empty, a folder, random
// bytes, built for another machine, bytes flipped in a whole file, a plug-in that raises SIGTERM as
// it loads, one whose entry is data, links that lead nowhere. The station starts, names each of
// them once with its reason, runs its program on the plug-ins that are sound, and stops in order.
// Tests here hold the CTest resource lock "node1".
#include "controllerfixture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <elf.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <random>


namespace {

#if UINTPTR_MAX > 0xffffffffu
using Ehdr = Elf64_Ehdr;
using Phdr = Elf64_Phdr;
using Shdr = Elf64_Shdr;
#else
using Ehdr = Elf32_Ehdr;
using Phdr = Elf32_Phdr;
using Shdr = Elf32_Shdr;
#endif

template <typename T> T at(const QByteArray &file, std::size_t offset)
{
    T v;
    std::memcpy(&v, file.constData() + offset, sizeof v);
    return v;
}

QByteArray flipped(QByteArray file, std::size_t from, std::size_t length)
{
    for (std::size_t i = from; i < from + length; ++i)
        file[static_cast<int>(i)] = static_cast<char>(~file[static_cast<int>(i)]);
    return file;
}

// The loader's own tables inside a whole file: the dynamic section, the relocations.
QByteArray flipDynamic(const QByteArray &file)
{
    const Ehdr h = at<Ehdr>(file, 0);
    for (unsigned i = 0; i < h.e_phnum; ++i) {
        const Phdr p = at<Phdr>(file, h.e_phoff + i * sizeof(Phdr));
        if (p.p_type == PT_DYNAMIC)
            return flipped(file, p.p_offset, p.p_filesz);
    }
    return QByteArray();
}

QByteArray flipRelocations(const QByteArray &file)
{
    const Ehdr h = at<Ehdr>(file, 0);
    for (unsigned i = 0; i < h.e_shnum; ++i) {
        const Shdr s = at<Shdr>(file, h.e_shoff + i * sizeof(Shdr));
        if ((s.sh_type == SHT_RELA || s.sh_type == SHT_REL) && (s.sh_flags & SHF_ALLOC))
            return flipped(file, s.sh_offset, s.sh_size);
    }
    return QByteArray();
}

// What takes the place of the slot's file.
enum class Put {
    Bytes,   // make() from the real file of the slot
    Folder,  // a folder of the file's name
    Hostile, // a copy of the built hostile plug-in named by source
    Link,    // a symbolic link to source
};

struct Damage {
    unsigned funcNo;
    const char *what;
    std::function<QByteArray(const QByteArray &)> make;
    const char *reason; // a part of the warning's reason; null: any
    Put put = Put::Bytes;
    const char *source = nullptr;
};

const std::vector<Damage> &damages()
{
    static const std::vector<Damage> table = {
        {41, "cut to a third", [](const QByteArray &f) { return f.left(f.size() / 3); }, "beyond the end of the file"},
        {42, "cut to 4096 bytes", [](const QByteArray &f) { return f.left(4096); }, "beyond the end of the file"},
        {43, "one byte short", [](const QByteArray &f) { return f.left(f.size() - 1); }, "beyond the end of the file"},
        {44, "the ELF header only", [](const QByteArray &f) { return f.left(sizeof(Ehdr)); },
         "program header table beyond the end of the file"},
        {45, "half an ELF header", [](const QByteArray &f) { return f.left(sizeof(Ehdr) / 2); }, "shorter than an ELF header"},
        {46, "empty", [](const QByteArray &) { return QByteArray(); }, "shorter than an ELF header"},
        {53, "a folder of that name", nullptr, "a folder", Put::Folder},
        {47, "random bytes",
         [](const QByteArray &f) {
             std::mt19937 random(47);
             QByteArray out(f.size(), '\0');
             for (char &c : out)
                 c = static_cast<char>(random());
             return out;
         },
         "not an ELF file"},
        {48, "a header for another machine",
         [](const QByteArray &f) {
             QByteArray out = f;
             const Ehdr h = at<Ehdr>(f, 0);
             const std::uint16_t other = h.e_machine == EM_ARM ? EM_X86_64 : EM_ARM;
             std::memcpy(out.data() + offsetof(Ehdr, e_machine), &other, sizeof other);
             return out;
         },
         "built for another machine"},
        {49, "another class",
         [](const QByteArray &f) {
             QByteArray out = f;
             out[EI_CLASS] = static_cast<char>(f[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64);
             return out;
         },
         "-bit object"},
        {50, "bytes flipped after the ELF header",
         [](const QByteArray &f) { return flipped(f, sizeof(Ehdr), 4096 - sizeof(Ehdr)); }, nullptr},
        // Whole files with their headers intact: only the trial load finds these.
        {51, "its dynamic section flipped", flipDynamic, nullptr},
        {52, "its relocations flipped", flipRelocations, nullptr},
        // Sound files that would stop or crash the station: the trial ends at the first, the
        // header check refuses the second.
        {54, "raises SIGTERM as it loads", nullptr, "the loader ended the process on it (signal 15, ", Put::Hostile,
         "stopsignal.so"},
        {62, "its entry VamALG an array", nullptr, "its entry VamALG is a data object, not a function", Put::Hostile,
         "dataentry.so"},
        {63, "a link to nothing", nullptr, "a link that cannot be followed: No such file or directory", Put::Link,
         "libVam63.so.gone"},
        {66, "a link to itself", nullptr, "a link that cannot be followed: Too many levels of symbolic links",
         Put::Link, "libVam66.so"},
    };
    return table;
}

class ControllerPlugins : public testing_support::ControllerFixture {
protected:
    QString plugin(unsigned n) const { return dir.filePath(QStringLiteral("VamFunc/libVam%1.so").arg(n)); }
};

} // namespace

TEST_F(ControllerPlugins, StartsNamesEachDamagedFileOnceRunsTheRestAndStopsInOrder)
{
    for (const Damage &d : damages()) {
        QFile real(plugin(d.funcNo));
        ASSERT_TRUE(real.open(QIODevice::ReadOnly)) << d.what;
        const QByteArray bytes = d.make ? d.make(real.readAll()) : QByteArray();
        real.close();
        ASSERT_TRUE(QFile::remove(plugin(d.funcNo)));
        if (d.put == Put::Folder) {
            ASSERT_TRUE(QDir().mkpath(plugin(d.funcNo)));
            continue;
        }
        if (d.put == Put::Hostile) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(HOSTILE_PLUGIN_DIR "/") + d.source, plugin(d.funcNo))) << d.what;
            continue;
        }
        if (d.put == Put::Link) {
            ASSERT_EQ(::symlink(d.source, QFile::encodeName(plugin(d.funcNo)).constData()), 0) << d.what;
            continue;
        }
        ASSERT_TRUE(d.funcNo == 46 || !bytes.isEmpty()) << d.what;
        QFile damaged(plugin(d.funcNo));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        ASSERT_EQ(damaged.write(bytes), bytes.size());
    }
    // An element of function 62, whose entry is data, runs too: with its slot empty it runs no code.
    ASSERT_NO_FATAL_FAILURE(layCountingProgram(62));

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(waitUntil([&] { return counted() >= 10; })) << output().toStdString();

    const QByteArray log = output();
    EXPECT_EQ(log.count(" not loaded: "), static_cast<int>(damages().size())) << log.toStdString();
    for (const Damage &d : damages()) {
        const QByteArray name = QStringLiteral("VamFunc/libVam%1.so not loaded: ").arg(d.funcNo).toUtf8();
        EXPECT_EQ(log.count(name), 1) << d.what << "\n" << log.toStdString();
        const int line = log.indexOf(name);
        const QByteArray reason = log.mid(line + name.size(), log.indexOf('\n', line) - line - name.size());
        if (d.reason) {
            EXPECT_TRUE(reason.contains(d.reason)) << d.what << ": " << reason.toStdString();
        }
#if defined(__x86_64__)
        if (d.funcNo == 51 || d.funcNo == 52) { // what this machine's loader does with them, shown by the trial
            EXPECT_TRUE(reason.startsWith("the loader ")) << d.what << ": " << reason.toStdString();
        }
#endif
    }
    EXPECT_EQ(file(QStringLiteral("quillon_log.txt")).count(" not loaded: "), static_cast<int>(damages().size()));

    ASSERT_TRUE(stopWith(SIGTERM));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(output().endsWith("\n0")) << output().right(200).toStdString();
}
