// A program directory is taken as it stands: the worker saves into it, the engine loads its area
// images, retained files and plug-ins from it, and the log lives in it, whatever its name holds.
#include "kestrane.h"
#include "logcapture.h"
#include "loghandler.h"
#include "pelmora.h"
#include "programfolders.h"
#include "segments.h"
#include "testnodes.h"
#include "thornel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>

using namespace station;
using programfolders::Folder;

namespace {

// Each entry of kFolders gives one run of both tests, with its name as the program directory
// inside a temporary parent. The parent holds nothing else, so a listing of it shows whether the
// name was taken whole.
class ProgramFolder : public ::testing::TestWithParam<Folder> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(parent.isValid());
        program = parent.path() + QLatin1Char('/') + programfolders::name(GetParam());
        ASSERT_TRUE(QDir().mkpath(program + QStringLiteral("/VamData")));
    }
    // Nothing was made beside the program directory.
    void expectOnlyTheProgramFolder() const
    {
        // A path cut short or altered on its way to a file call would show here as a second entry.
        EXPECT_EQ(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{programfolders::name(GetParam())});
    }
    // A file that can't be opened reads as empty, so a missing file fails the caller's comparison.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The position in kFolders is added to kProgramFolders, so the third folder gets
    // kProgramFolders + 2 and no two folders share a node's segments. 0 means no match, which the
    // test refuses before it makes shared memory.
    unsigned node() const
    {
        static_assert(std::size(programfolders::kFolders) <= 10, "the folders outgrow their node range");
        for (unsigned i = 0; i < std::size(programfolders::kFolders); ++i)
            if (std::strcmp(programfolders::kFolders[i].name, GetParam().name) == 0)
                return testnodes::kProgramFolders + i;
        return 0;
    }

    QTemporaryDir parent;
    QString program;
};

} // namespace

TEST_P(ProgramFolder, TheWorkerSavesIntoItAndTheEngineLoadsFromIt)
{
    const unsigned n = node();
    ASSERT_NE(n, 0u);
    const QString nodeDir = program + QStringLiteral("/VamData/") + QString::number(n) + QStringLiteral("#Node");
    {
        // The inner block ends the engine, then the creator, before the segments are counted;
        // counted inside it, the node's own areas would still exist.
        LogCapture log;
        Pelmora creator(n);
        ASSERT_EQ(creator.CreatAllSharedMemory(), 0);
        const unsigned char seven = 7, request = 1, started[2] = {1, 0};
        // 800 bytes from offset 7200 fill 7200 to 7999, the two ends that the engine's area is
        // checked at.
        const QByteArray retained(800, '\x22');
        ASSERT_EQ(creator.WriteShM(creator.dataAreas[Attributes], 9, 1, &seven), 0);
        ASSERT_EQ(creator.WriteShM(creator.dataAreas[RealVariables], 7200, retained.size(),
                                   reinterpret_cast<const unsigned char *>(retained.constData())), 0);
        ASSERT_EQ(creator.WriteShM(creator.dataAreas[SaveControl], 22 + Attributes, 1, &request), 0);
        ASSERT_EQ(creator.WriteShM(creator.dataAreas[SaveControl], 163, 2, started), 0);
        {
            // A single pass has to write both files read below, so the data, the save request and
            // the bytes at 163 must be in shared memory before it.
            Thornel worker(n, nullptr, program);
            worker.pass();
        }
        EXPECT_TRUE(log.texts().isEmpty()) << log.texts().join('\n').toStdString();
        EXPECT_EQ(read(nodeDir + QStringLiteral("/Vam42")).size(), 400);
        EXPECT_EQ(read(nodeDir + QStringLiteral("/AutoVam22")), retained);

        ASSERT_TRUE(QDir(program).mkdir(QStringLiteral("VamFunc")));
        // The plug-in has to be in place before the engine is constructed, as its slot is checked
        // straight after. Slots count from 0, so libVam41 is expected in slot 40.
        ASSERT_TRUE(QFile::copy(QStringLiteral(TEST_PROGRAM_DIR "/VamFunc/libVam900.so"),
                                program + QStringLiteral("/VamFunc/libVam41.so")));
        Kestrane engine(n, nullptr, program);
        EXPECT_EQ(engine.area(Attributes)[9], 7);
        EXPECT_EQ(engine.area(RealVariables)[7200], 0x22);
        EXPECT_EQ(engine.area(RealVariables)[7999], 0x22);
        EXPECT_NE(engine.functionSlots[40].entry, nullptr);
    }
    EXPECT_EQ(testing_support::existingSegments(n), 0);
    expectOnlyTheProgramFolder();
}

TEST_P(ProgramFolder, TheLogAndItsOldGenerationLieInIt)
{
    // The handler is given this stream as its console, so it is closed only after the handler's
    // block has ended.
    std::FILE *console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    const QString current = program + QStringLiteral("/quillon_log.txt");
    const QString old = program + QStringLiteral("/quillon_log_old.txt");
    {
        LogHandler log(program, console);
        log.handle(QtInfoMsg, QStringLiteral("first"));
        EXPECT_TRUE(read(current).endsWith("first\r\n"));
        {
            QFile grow(current);
            ASSERT_TRUE(grow.open(QIODevice::Append));
            // With "first" already in it, the file is now larger than kRotateBytes.
            grow.write(QByteArray(int(LogHandler::kRotateBytes), 'x'));
        }
        // "first" was message one, so m2 to m10 are two to ten and leave the oversized file in
        // place. m11 is still written to it before it becomes the old log, and the current log is
        // absent until the next message.
        for (int i = 2; i <= 11; ++i) // the eleventh message tests the size
            log.handle(QtInfoMsg, QStringLiteral("m%1").arg(i));
        EXPECT_FALSE(QFile::exists(current));
        EXPECT_TRUE(read(old).endsWith("m11\r\n"));
        log.handle(QtInfoMsg, QStringLiteral("after"));
        EXPECT_TRUE(read(current).endsWith("after\r\n"));
    }
    std::fclose(console);
    expectOnlyTheProgramFolder();
}

INSTANTIATE_TEST_SUITE_P(Folders, ProgramFolder, ::testing::ValuesIn(programfolders::kFolders),
                         programfolders::Label());
