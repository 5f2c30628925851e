// The libraries that the built plug-ins and the controller name as needed, read from the files'
// dynamic sections: a block plug-in names only the C library and finds its maths functions in the
// libm that the controller has loaded; the database block, which needs Qt Sql, is the one exception.
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

template <class T>
bool take(const QByteArray &bytes, quint64 offset, T &out)
{
    if (offset > quint64(bytes.size()) || quint64(bytes.size()) - offset < sizeof(T))
        return false;
    std::memcpy(&out, bytes.constData() + offset, sizeof(T));
    return true;
}

// The DT_NEEDED names of a little-endian ELF file, from the section of type SHT_DYNAMIC and the
// string table that it links to; nothing when the file is not such an ELF file.
template <class Ehdr, class Shdr, class Dyn>
std::optional<QStringList> neededIn(const QByteArray &bytes)
{
    Ehdr header;
    if (!take(bytes, 0, header) || header.e_shentsize != sizeof(Shdr))
        return std::nullopt;
    auto section = [&](unsigned index, Shdr &out) {
        return index < header.e_shnum && take(bytes, header.e_shoff + quint64(index) * sizeof(Shdr), out);
    };
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Shdr dynamic, strings;
        if (!section(i, dynamic))
            return std::nullopt;
        if (dynamic.sh_type != SHT_DYNAMIC)
            continue;
        if (!section(dynamic.sh_link, strings) || strings.sh_offset > quint64(bytes.size()) ||
            strings.sh_size > quint64(bytes.size()) - strings.sh_offset)
            return std::nullopt;
        QStringList needed;
        for (quint64 at = 0; at + sizeof(Dyn) <= dynamic.sh_size; at += sizeof(Dyn)) {
            Dyn entry;
            if (!take(bytes, dynamic.sh_offset + at, entry))
                return std::nullopt;
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag != DT_NEEDED)
                continue;
            if (quint64(entry.d_un.d_val) >= strings.sh_size)
                return std::nullopt;
            const char *name = bytes.constData() + strings.sh_offset + entry.d_un.d_val;
            needed << QString::fromLatin1(name, int(qstrnlen(name, uint(strings.sh_size - entry.d_un.d_val))));
        }
        return needed;
    }
    return QStringList();
}

std::optional<QStringList> neededOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.constData(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_DATA] != ELFDATA2LSB)
        return std::nullopt;
    switch (bytes[EI_CLASS]) {
    case ELFCLASS32: return neededIn<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(bytes);
    case ELFCLASS64: return neededIn<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(bytes);
    }
    return std::nullopt;
}

// A sanitized build links its runtimes into every module; they are no part of the plug-in.
QStringList withoutSanitizerRuntimes(QStringList names)
{
#ifdef STATION_SANITIZED_BUILD
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString &n) {
                                   return n.startsWith(QStringLiteral("libasan.so")) ||
                                          n.startsWith(QStringLiteral("libubsan.so"));
                               }),
                names.end());
#endif
    return names;
}

} // namespace

TEST(PluginLibraries, EveryBlockNamesOnlyTheCLibrary)
{
    const QDir folder(QStringLiteral(STATION_DIR "/VamFunc"));
    const QStringList files = folder.entryList({QStringLiteral("libVam*.so")}, QDir::Files, QDir::Name);
    ASSERT_GT(files.size(), 100);
    ASSERT_TRUE(files.contains(QStringLiteral("libVam602.so")));
    for (const QString &name : files) {
        const std::optional<QStringList> needed = neededOf(folder.filePath(name));
        ASSERT_TRUE(needed) << name.toStdString() << ": no little-endian ELF file with a dynamic section";
        const QStringList names = withoutSanitizerRuntimes(*needed);
        if (name == QStringLiteral("libVam602.so")) {
            EXPECT_TRUE(names.contains(QStringLiteral("libQt5Sql.so.5"))) << names.join(' ').toStdString();
            EXPECT_TRUE(names.contains(QStringLiteral("libc.so.6"))) << names.join(' ').toStdString();
        } else {
            EXPECT_EQ(names, QStringList{QStringLiteral("libc.so.6")}) << name.toStdString();
        }
    }
}

TEST(PluginLibraries, TheControllerLoadsTheMathsLibrary)
{
    const std::optional<QStringList> needed = neededOf(QStringLiteral(STATION_DIR "/controller"));
    ASSERT_TRUE(needed);
    EXPECT_TRUE(needed->contains(QStringLiteral("libm.so.6"))) << needed->join(' ').toStdString();
}
