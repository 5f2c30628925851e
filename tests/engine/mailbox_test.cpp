// Download commands executed by service J on the engine's private tables.
#include "controlprogram.h"
#include "enginerig.h"
#include "testnodes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace station;

namespace {

// Commands are written into the private mailbox and executed by calling J's method directly, with
// no segments and no other service involved. The command word is at byte 0, its argument at 2, a
// 620-byte program or task image at 20, the main list at 640 and 46-byte element images from 800
// on. Helpers build these parts, run() executes one command and returns the reply, and marks()
// tells which areas it reported as changed. Payload left by one command remains for the next, so
// tests rewrite just what they need.
struct Image {
    std::uint16_t funcNo;
    std::uint16_t nextRec = 0;
    std::uint16_t contFlag = 0;
    std::uint16_t typeWord = 0x00ff;
    float in1 = 0.0f;
};

class Mailbox : public ::testing::Test {
protected:
    // The mailbox pointer refers to memory of the rig and is valid only as long as that rig
    // exists.
    void make(unsigned offset)
    {
        rig = std::make_unique<EngineRig>(testnodes::kEngineCycle + offset, false);
        rig->start();
        mb = rig->area(CommandMailbox);
    }
    Kestrane &engine() { return rig->engine(); }

    std::uint16_t run(std::uint16_t command, std::uint16_t argument = 0)
    {
        le::putU16(mb, command);
        le::putU16(mb + 2, argument);
        // Marks are wiped before the command, so marks() afterwards reflects this run alone.
        std::memset(engine().changedArea, 0, sizeof engine().changedArea);
        engine().XA_J(&pause);
        // J answers in the command word itself, so the reply is read from where the command was.
        return le::u16(mb);
    }
    // A program image in the payload naming the given element records.
    void programImage(const std::vector<unsigned> &elements, std::uint16_t kind = 0)
    {
        // Clearing first leaves the entries after the named elements at 0 instead of references
        // from an earlier image.
        std::memset(mb + 20, 0, 620);
        for (std::size_t i = 0; i < elements.size(); ++i)
            le::putU32(mb + 20 + 4 * i, ControlProgram::elementRef(elements[i]));
        le::putU16(mb + 20 + progrec::kind, kind);
    }
    void image(unsigned a, const Image &im)
    {
        // Images are packed by position, not by record number: image 3 starts at 800 + 3 * 46 =
        // 938.
        unsigned char *p = mb + 800 + 46 * a;
        std::memset(p, 0, 46);
        le::putU16(p + rec::funcNo, im.funcNo);
        le::putU16(p + rec::contFlag, im.contFlag);
        le::putU16(p + rec::nextRec, im.nextRec);
        le::putF32(p + rec::input, im.in1);
        // In the image this word sits at byte 40, where a table record has run-time data, so an
        // image cannot simply be copied over a record.
        le::putU16(p + 40, im.typeWord);
    }
    // Records are numbered from 1; 0 would point before the table.
    unsigned char *record(unsigned n) { return engine().elementTable() + (n - 1) * rec::size; }
    // The run-time bytes of a record are 40 to 47 and 54 to 71; the bytes between them come from
    // the download.
    void runtimeFields(unsigned n, unsigned char fill)
    {
        std::memset(record(n) + 40, fill, 8);
        std::memset(record(n) + 54, fill, 18);
    }
    bool runtimeKept(unsigned n, unsigned char fill)
    {
        // Samples both ends of each range and one byte inside the second, so a copy that runs over
        // a border is noticed.
        for (unsigned b : {40u, 47u, 54u, 62u, 71u})
            if (record(n)[b] != fill)
                return false;
        return true;
    }
    bool clear(unsigned n)
    {
        static const unsigned char zero[72] = {};
        return std::memcmp(record(n), zero, 72) == 0;
    }
    std::vector<unsigned> marks()
    {
        // Areas are collected in ascending order, so expected lists have to be in that order too.
        std::vector<unsigned> out;
        for (unsigned a = 0; a < kAreaCount; ++a)
            if (engine().changedArea[a])
                out.push_back(a);
        return out;
    }

    std::unique_ptr<EngineRig> rig;
    unsigned char *mb = nullptr;
    std::uint8_t pause = 0;
};

} // namespace

TEST_F(Mailbox, ProgramAndTaskRecordsFollowTheirCopyRules)
{
    make(10);
    unsigned char *program5 = engine().programRecord(5);
    // The fill differs from the image bytes, so each checked byte tells whether it was kept or
    // overwritten.
    std::memset(program5, 0xAA, 620);
    programImage({1, 2});
    std::memset(mb + 20 + 402, 0x11, 2); // image bytes the online copy must not take
    std::memset(mb + 20 + 418, 0x11, 162);
    EXPECT_EQ(run(CmdProgramOnline, 5), CmdDone);
    EXPECT_EQ(le::u32(program5), ControlProgram::elementRef(1));
    EXPECT_EQ(program5[402], 0xAA);                  // callIndex kept
    EXPECT_EQ(program5[418], 0xAA);                  // flags kept
    EXPECT_EQ(program5[500], 0xAA);                  // callInput kept
    EXPECT_EQ(program5[404], 0);                     // reserved bytes taken
    EXPECT_EQ(marks(), std::vector<unsigned>{ProgramTable});

    // Programs run from 1 to 500. A number outside is still answered with CmdDone, but no table is
    // touched or marked.
    for (std::uint16_t bad : {0, 501}) {
        EXPECT_EQ(run(CmdProgramOnline, bad), CmdDone) << bad;
        EXPECT_TRUE(marks().empty());
    }

    unsigned char *task3 = engine().taskRecord(3);
    std::memset(task3, 0xAA, 620);
    std::memset(mb + 20, 0x22, 620);
    EXPECT_EQ(run(CmdTaskOnline, 3), CmdDone);
    EXPECT_EQ(task3[403], 0x22);
    EXPECT_EQ(task3[404], 0xAA); // accumMs
    EXPECT_EQ(task3[407], 0xAA); // callIndex
    EXPECT_EQ(task3[412], 0x22); // curPeriod comes from the image
    EXPECT_EQ(task3[420], 0xAA);
    EXPECT_EQ(task3[580], 0x22);
    // Offline, the fields the online copy spared are taken from the image as well, so accumMs
    // changes from 0xAA to 0x22.
    EXPECT_EQ(run(CmdTaskOffline, 3), CmdDone);
    EXPECT_EQ(task3[404], 0x22);
    EXPECT_EQ(marks(), std::vector<unsigned>{TaskTable});
    // 41 is past the last task and is acknowledged without a change.
    EXPECT_EQ(run(CmdTaskOffline, 41), CmdDone);
    EXPECT_TRUE(marks().empty());

    // Main list with task 0: only the list is copied and marked.
    std::memset(mb + 640, 0x33, 512);
    std::memset(mb + 20, 0x44, 620);
    EXPECT_EQ(run(CmdTaskMainList, 0), CmdDone);
    EXPECT_EQ(rig->area(MainTaskList)[511], 0x33);
    // The payload now holds 0x44, so the old 0x22 proves that task 0 copied no task record.
    EXPECT_EQ(task3[0], 0x22);
    EXPECT_EQ(marks(), std::vector<unsigned>{MainTaskList});
    EXPECT_EQ(run(CmdTaskMainList, 3), CmdDone);
    EXPECT_EQ(task3[0], 0x44);
    EXPECT_EQ(marks(), (std::vector<unsigned>{MainTaskList, TaskTable}));
}

TEST_F(Mailbox, OnlineElementDownloadKeepsRunTimeFieldsOfUnchangedBlocks)
{
    make(11);
    // Element 10 (funcNo 61) chained to 11; element 20 (funcNo 62) chained to 21 and 22.
    for (unsigned n : {10u, 11u, 20u, 21u, 22u, 30u})
        runtimeFields(n, 0x5A);
    le::putU16(record(10), 61);
    le::putU16(record(10) + rec::nextRec, 11);
    le::putU16(record(20), 62);
    le::putU16(record(20) + rec::nextRec, 21);
    le::putU16(record(21) + rec::nextRec, 22);
    le::putU16(record(21) + rec::contFlag, 1);
    le::putU16(record(22) + rec::contFlag, 1);

    programImage({10, 20});
    // Images are used up in chain order: the first two go to records 10 and 30, the next two to 20
    // and 21.
    image(0, {61, 30, 0, 0x00ff, 2.5f}); // same funcNo; its chain now goes to record 30
    image(1, {1, 0, 1});
    image(2, {63, 21});                   // funcNo changed: old chain cleared first
    image(3, {0, 0, 1});
    EXPECT_EQ(run(CmdProgramElementsOnline, 7), CmdDone);
    EXPECT_EQ(marks(), (std::vector<unsigned>{ProgramTable, ElementTable}));

    EXPECT_EQ(le::f32(record(10) + rec::input), 2.5f);
    EXPECT_TRUE(runtimeKept(10, 0x5A));
    EXPECT_TRUE(runtimeKept(30, 0x5A));   // a record the new chain adds keeps what it held
    EXPECT_TRUE(runtimeKept(11, 0x5A));   // the old chain's record the new one no longer names
    EXPECT_EQ(le::u16(record(20)), 63);
    EXPECT_TRUE(runtimeKept(20, 0));      // cleared, then written from the image
    EXPECT_TRUE(runtimeKept(21, 0));
    // Record 22 belonged to the old chain 20, 21, 22. That chain was cleared because the function
    // number changed, and the new one ends at 21.
    EXPECT_TRUE(clear(22));               // freed
}

TEST_F(Mailbox, OfflineDownloadClearsEveryOldChainAndStopsAtTheMailboxEnd)
{
    make(12);
    runtimeFields(10, 0x5A);
    // The function number matches the image, which online would keep the run-time fields; offline
    // they are cleared regardless.
    le::putU16(record(10), 61);
    programImage({10});
    image(0, {61});
    EXPECT_EQ(run(CmdProgramElementsOffline, 1), CmdDone);
    EXPECT_TRUE(runtimeKept(10, 0));
    EXPECT_EQ(marks(), (std::vector<unsigned>{ProgramTable, ElementTable}));

    // 100 elements of two records each need 200 images; 139 fit: elements 1..69 and the head of 70.
    std::vector<unsigned> heads;
    // Element i has its head at record 1000 + 2 * i and continues in the next one, using images 2
    // * i and 2 * i + 1.
    for (unsigned i = 0; i < 100; ++i) {
        const unsigned head = 1000 + 2 * i;
        heads.push_back(head);
        if (2 * i < 139)
            image(2 * i, {41, static_cast<std::uint16_t>(head + 1)});
        if (2 * i + 1 < 139)
            image(2 * i + 1, {0, 0, 1});
    }
    programImage(heads);
    EXPECT_EQ(run(CmdProgramElementsOffline, 2), CmdDone);
    EXPECT_EQ(le::u16(record(1000 + 2 * 68)), 41);
    EXPECT_EQ(le::u16(record(1000 + 2 * 69)), 41); // the 139th image: a head whose chain is cut
    // Element 71 would need image 140, which is past the last one that fits, so its head is never
    // written.
    EXPECT_TRUE(clear(1000 + 2 * 70));

    // A reference that is not a record start ends the list.
    programImage({5, 6});
    // One byte past the start of record 5 is no valid reference. The list ends there, so the valid
    // entry for element 6 is not reached either.
    le::putU32(mb + 20, ControlProgram::elementRef(5) + 1);
    image(0, {41});
    image(1, {42});
    EXPECT_EQ(run(CmdProgramElementsOffline, 3), CmdDone);
    EXPECT_TRUE(clear(5));
    EXPECT_TRUE(clear(6));
}

TEST_F(Mailbox, StopStartAndClearOnlineData)
{
    make(13);
    ControlProgram cp(engine());
    // The main list leads to task 3, program 4 and element 10. Task 8, program 9 and element 20
    // hang together but are not reachable from it.
    cp.mainList({3}).task(3, {4}).task(8, {9}).program(4, {10}).program(9, {20});
    le::putU16(record(10), 61);
    le::putU16(record(20), 62);
    le::putU16(record(20) + rec::nextRec, 21);
    le::putU16(record(21), 7);
    le::putU16(record(21) + rec::contFlag, 1);
    le::putU16(record(40), 7); // a continuation record that no head names
    le::putU16(record(40) + rec::contFlag, 1);

    std::memset(mb + 20, 0, 8);
    // Program numbers are packed as 16-bit words, and the argument of 3 counts the two invalid
    // ones as well.
    le::putU16(mb + 20, 4);
    le::putU16(mb + 22, 0);   // passed over
    le::putU16(mb + 24, 501); // passed over
    EXPECT_EQ(run(CmdStopPrograms, 3), CmdDone);
    EXPECT_EQ(le::u16(engine().programRecord(4) + progrec::flags), 1);
    EXPECT_TRUE(marks().empty());

    // Starting clears the stop flag of program 4 and then removes tasks, programs and element
    // chains the main list does not lead to.
    EXPECT_EQ(run(CmdStartPrograms, 1), CmdDone);
    EXPECT_EQ(le::u16(engine().programRecord(4) + progrec::flags), 0);
    EXPECT_EQ(marks(), (std::vector<unsigned>{MainTaskList, TaskTable, ProgramTable, ElementTable}));
    EXPECT_NE(le::u32(engine().taskRecord(3)), 0u);
    EXPECT_EQ(le::u32(engine().taskRecord(8)), 0u);
    EXPECT_NE(le::u32(engine().programRecord(4)), 0u);
    EXPECT_EQ(le::u32(engine().programRecord(9)), 0u);
    EXPECT_EQ(le::u16(record(10)), 61);
    EXPECT_TRUE(clear(20));
    EXPECT_TRUE(clear(21));
    // Chains are cleared through their heads, so this orphan stays while record 21 goes with its
    // head 20.
    EXPECT_EQ(le::u16(record(40)), 7);

    // An invalid count still clears what the main list does not reach.
    cp.task(8, {9});
    EXPECT_EQ(run(CmdStartPrograms, 0), CmdDone);
    EXPECT_EQ(le::u32(engine().taskRecord(8)), 0u);
}

TEST_F(Mailbox, WordWritesAndReplyCodes)
{
    make(14);
    struct Entry {
        unsigned numCode;
        std::uint32_t address;
        bool written;
    };
    // An invalid entry is skipped without ending the list: the fifth one is still written after
    // three others, two of them naming no area.
    const Entry entries[] = {{43, 397, true}, {43, 398, false}, {0, 0, false}, {48, 0, false}, {21, 100, true}};
    for (std::size_t i = 0; i < 5; ++i) {
        unsigned char *e = mb + 20 + 6 * i;
        e[0] = static_cast<unsigned char>(entries[i].numCode);
        // The address has 24 bits, with its high byte here and the low 16 bits in the following
        // word.
        e[1] = static_cast<unsigned char>(entries[i].address >> 16);
        le::putU16(e + 2, static_cast<std::uint16_t>(entries[i].address));
        le::putU16(e + 4, 0xBEEF);
    }
    EXPECT_EQ(run(CmdWriteWords, 5), CmdDone);
    EXPECT_EQ(le::u16(rig->area(Attributes) + 397), 0xBEEF);
    EXPECT_EQ(rig->area(Attributes)[399], 0); // the word at 398 would end at the area's last byte
    EXPECT_EQ(le::u16(rig->area(RealMemory) + 100), 0xBEEF);
    EXPECT_EQ(marks(), (std::vector<unsigned>{RealMemory, Attributes}));

    struct Reply {
        std::uint16_t command;
        std::uint16_t reply;
        std::uint8_t pause;
    };
    // A pause request is answered with CmdPause but does not pause yet; CmdPause found in the
    // mailbox sets the flag and stays there. Unknown commands such as 15 are left unchanged, while
    // CmdDone and CmdIdle go back to 0.
    const Reply replies[] = {{CmdPauseRequest, CmdPause, 0}, {CmdPause, CmdPause, 1}, {CmdDone, 0, 0},
                             {CmdIdle, 0, 0}, {0, 0, 0}, {15, 15, 0}, {65535, 65535, 0},
                             {CmdWriteWords, CmdDone, 0}};
    for (const Reply &r : replies) {
        // Starting from 1 shows that every listed command except CmdPause resets the flag.
        pause = 1;
        EXPECT_EQ(run(r.command, 331), r.reply) << r.command;
        EXPECT_EQ(pause, r.pause) << r.command;
    }
    EXPECT_EQ(run(CmdResume), 0);
    // Resuming marks the same four tables as starting programs does.
    EXPECT_EQ(marks(), (std::vector<unsigned>{MainTaskList, TaskTable, ProgramTable, ElementTable}));
}
