// Start-up from whatever a node folder holds: the input becomes the area images and retained files
// of VamData/<node>#Node/ (any length, any content), the engine is constructed from them with the
// station's real plug-ins, and three whole cycles of services B to Q run over what it loaded,
// against the node's segments. The input is a list of patches [file selector u8][offset u24 LE]
// [length u16 LE][bytes] (the selector modulo the count of fuzzing::nodeFiles()): a patch creates its
// file and extends it to the patch's end; a file that no patch names is absent.
#include "fuzzsupport.h"
#include "kestrane.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <memory>

using namespace station;

namespace {

struct Program {
    Program() : creator(fuzzing::segments(fuzzing::nodeFor(3)))
    {
        fuzzing::requireSegments(creator);
        QDir(dir.path()).mkdir(QStringLiteral("VamData"));
        QFile::link(QStringLiteral(STATION_DIR "/VamFunc"), dir.path() + QStringLiteral("/VamFunc"));
        // Keeps the plug-ins loaded between inputs: each engine's load then only counts a reference.
        plugins.loadPlugins(dir.path());
    }
    QString nodeDir() const { return dir.path() + QStringLiteral("/VamData/%1#Node").arg(creator.nodeNo); }

    QTemporaryDir dir;
    Pelmora &creator;
    EngineCore plugins;
};

Program &program()
{
    static Program *p = [] {
        fuzzing::silenceLogs();
        static Program instance;
        return &instance;
    }();
    return *p;
}

void writeFiles(const Program &p, const std::uint8_t *data, std::size_t size)
{
    static const std::vector<fuzzing::NodeFile> files = fuzzing::nodeFiles();
    std::map<unsigned, std::unique_ptr<QFile>> open;
    std::size_t at = 0;
    while (at + 6 <= size) {
        const unsigned selector = data[at] % files.size();
        const qint64 offset = data[at + 1] | data[at + 2] << 8 | qint64(data[at + 3]) << 16;
        std::size_t length = data[at + 4] | data[at + 5] << 8;
        at += 6;
        if (length > size - at)
            length = size - at;
        std::unique_ptr<QFile> &file = open[selector];
        if (!file) {
            const fuzzing::NodeFile &f = files[selector];
            file = std::make_unique<QFile>(p.nodeDir() + (f.retained ? QStringLiteral("/AutoVam") : QStringLiteral("/Vam")) +
                                           QString::number(f.area));
            if (!file->open(QIODevice::WriteOnly))
                __builtin_trap();
        }
        if (file->size() < offset + qint64(length))
            file->resize(offset + qint64(length));
        file->seek(offset);
        file->write(reinterpret_cast<const char *>(data + at), qint64(length));
        at += length;
    }
}

} // namespace

// The plug-ins are loaded before the fuzzer counts its modules, so their code is covered too.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    program();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Program &p = program();
    // A station that starts finds its segments new and empty, and only this input's files.
    for (unsigned a = 0; a < kAreaCount; ++a)
        shm::clear(p.creator.dataAreas[a], 0, p.creator.dataAreas[a].size);
    for (unsigned k = 0; k < kPhyCount; ++k)
        shm::clear(p.creator.phyAreas[k], 0, p.creator.phyAreas[k].size);
    QDir(p.nodeDir()).removeRecursively();
    QDir().mkpath(p.nodeDir());
    writeFiles(p, data, size);

    const auto engine = std::make_unique<Kestrane>(p.creator.nodeNo, nullptr, p.dir.path());
    engine->startLoop();
    // The cycles of the engine's loop without its pause: each counts as 100 ms for the periods.
    for (int cycle = 0; cycle < 3; ++cycle) {
        engine->CalcFunNo = 0;
        engine->setAttribute();
        if (engine->stopAll == 0)
            engine->runServices();
        engine->lastCycleMs = Kestrane::kPauseMs;
    }
    return 0;
}
