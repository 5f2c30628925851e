// Writes the seed corpora of the fuzz targets: the datagrams of the service and queue tests and
// control programs laid out as the walk and mailbox tests lay them out, in each target's format.
// Usage: fuzzseeds <corpus folder>   (fuzz/corpus in the source tree)
#include "controlprogram.h"
#include "fuzzsupport.h"
#include "stationclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>

using namespace station;
using testing_support::AreaRead;
using testing_support::AreaWrite;
using testing_support::StationClient;

namespace {

// Set by main before the first seed is written; save builds every path below it.
QString root;

void save(const char *target, const char *name, const QByteArray &bytes)
{
    QDir().mkpath(root + "/" + target);
    QFile file(root + "/" + target + "/" + name);
    // WriteOnly truncates, so a rerun replaces a seed of the same name. A failure is reported and
    // the remaining seeds are still written.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s/%s\n", target, name);
}

void save(const char *target, const char *name, const std::vector<std::uint8_t> &bytes)
{
    save(target, name, QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size())));
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Brings a request to the size of one queue slot. fuzz_queue stores its input back to back, so
// without this the second request would not begin at a slot boundary.
QByteArray slot(QByteArray datagram)
{
    datagram.resize(static_cast<int>(kTBuffSize));
    return datagram;
}

// Datagram seeds start with the queue's state: 0 a free slot, 1 the slot still taken, 2 no queue.
void datagram(const char *name, const QByteArray &bytes, char state = 0)
{
    save("datagram", name, QByteArray(1, state) + bytes);
}

void datagrams()
{
    // The two RealMemory entries overlap: the first covers bytes 1996 to 1999, the later one 1999
    // and 2000. Between them are another area and an entry without bytes.
    datagram("write", StationClient::writeRequest({{RealMemory, 1996, bytes({1, 2, 3, 4})},
                                                           {CommandMailbox, 100, bytes({9})},
                                                           {BoolVariables, 5, QByteArray()},
                                                           {RealMemory, 1999, bytes({7, 7})},
                                                           {BoolMemory, 0, bytes({5})}}, 7));
    datagram("write-mailbox", StationClient::writeRequest({{CommandMailbox, 0, bytes({12, 0, 1, 0})}}));
    datagram("readblock", StationClient::readBlockRequest({{RealVariables, 0, 16}, {ChannelReplies, 23540, 12},
                                                                   {SaveControl, 22, 47}}, 9));
    datagram("readblock-bad", StationClient::readBlockRequest({{RealMemory, 1995, 10}, {BoolMemory, 0, 4},
                                                                       {47, 0, 4}, {0, 0, 0}, {IntVariables, 0, 8}}));
    // The two reads ask for 1500 bytes together.
    datagram("readblock-full", StationClient::readBlockRequest({{StringTable, 0, 1000}, {StringTable, 0, 500}}));
    QByteArray many = StationClient::readBlockRequest(std::vector<AreaRead>(209, AreaRead{ByteMemory, 0, 1}));
    datagram("readblock-209", many);
    // The second read ends exactly at offset 720000 (719990 + 10).
    datagram("readshort", StationClient::readShortRequest({{SystemStatus, 30, 10}, {ElementTable, 719990, 10}}));
    datagram("readshort-bad", StationClient::readShortRequest({{BoolMemory, 0, 4}, {47, 0, 4}}));
    // Seven reads of 255 bytes ask for 1785 in all.
    datagram("readshort-full", StationClient::readShortRequest(std::vector<AreaRead>(7, AreaRead{StringTable, 0, 255})));
    datagram("echo", bytes({4}));
    datagram("clearall", bytes({5, 1, 0, 0}));
    datagram("unknown", bytes({0, 3, 2, 0, 9}));
    // One valid write is used for both queue states, so only the state byte decides the reply:
    // fuzz_datagram expects 1 for the taken slot and -1 for the missing queue.
    const QByteArray write = StationClient::writeRequest({{RealMemory, 0, bytes({1, 2, 3, 4})}}, 3);
    datagram("write-slot-taken", write, 1);
    datagram("write-no-queue", write, 2);
}

void queue()
{
    QByteArray clearAll(4, '\0');
    clearAll[0] = 5;
    // fuzz_queue takes the first two bytes, low byte first, as the starting slot. Here that is 0;
    // the wrap seed's e6 03 is 230 + 3 * 256 = 998.
    const QByteArray atZero = bytes({0, 0});
    save("queue", "writes", atZero + slot(StationClient::writeRequest({{RealMemory, 1996, bytes({1, 2, 3, 4})},
                                                                       {CommandMailbox, 100, bytes({9})},
                                                                       {RealMemory, 1999, bytes({7, 7})}})) +
                                slot(StationClient::writeRequest({{MessageQueue, 0, bytes({2})}, {BoolMemory, 1, bytes({6})}})));
    // Only byte 2 is altered, to 209 in one slot and 210 in the next, while each still carries the
    // single entry it was built with. The entries go to different BoolMemory bytes, so their
    // effects can be told apart.
    QByteArray counted = slot(StationClient::writeRequest({{BoolMemory, 0, bytes({1})}}));
    counted[2] = static_cast<char>(209);
    QByteArray tooMany = slot(StationClient::writeRequest({{BoolMemory, 1, bytes({1})}}));
    tooMany[2] = static_cast<char>(210);
    save("queue", "counts", atZero + counted + tooMany);
    // The clearing request lies between two writes to different areas, so the order in which slots
    // are taken shows in the result.
    save("queue", "clearall", atZero + slot(StationClient::writeRequest({{RealVariables, 0, bytes({1})}})) +
                                  slot(clearAll) + slot(StationClient::writeRequest({{IntVariables, 0, bytes({1})}})));
    // Three requests stored at 998, 999 and, after the wrap, 0.
    save("queue", "wrap", bytes({0xe6, 0x03}) + slot(StationClient::writeRequest({{ByteMemory, 7, bytes({1})}})) +
                              slot(StationClient::writeRequest({{ByteMemory, 7, bytes({2})}})) +
                              slot(StationClient::writeRequest({{ByteMemory, 7, bytes({3})}})));
}

// A control program of real blocks: logic and arithmetic linked to each other, a chained
// element, point access, and the four call elements with kind-1 targets.
void layProgram(BlockBench &bench, ControlProgram &prog)
{
    bench.element(1, 13).params(3);                                   // ReadRealVariable
    bench.element(2, 61).set(1, 2.5).link(2, bench.at(1));            // Add2
    bench.element(3, 41).inputs({1, 2, 3, 4, 5, 6}, Kind::Bool).set(1, 1).set(2, 1).output(1, Kind::Bool);
    // An element of several records also takes the numbers after its own: 4 covers 4 and 5, and 9
    // below covers 9 to 11. That is why the next elements are 6 and 12 and why 5, 10 and 11 are
    // missing from program 1's list.
    bench.element(4, 62, 2).set(1, 1).set(7, 4).link(2, bench.at(2)); // Add6 over two records
    bench.element(6, 26).params(4).link(1, bench.at(4));              // WriteRealVariable
    bench.element(7, 67).set(1, 1).set(2, 0);                         // Divide by zero
    bench.element(8, 84).set(1, -4);                                  // SquareRoot of a negative
    bench.element(9, 71, 3).params(10).set(1, 5);                     // WindowAverage
    bench.element(12, 74).inputs({1, 2}, Kind::Int).set(1, -7).set(2, 0).output(1, Kind::Int);
    bench.element(13, 49).set(1, 1).set(3, 1);                        // BitsToDword
    bench.element(14, 232).params(2);
    bench.element(15, 402).set(1, 3).set(2, 4);
    prog.program(1, {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 14, 15});

    callElement(bench, 20, EngineCore::kCallTask, 5, 2).set(3, 3).set(7, 1.5);
    callElement(bench, 22, EngineCore::kCallTaskLoop, 5).set(3, 2).set(4, 5);
    callElement(bench, 23, EngineCore::kCallProgram, 7);
    callElement(bench, 24, EngineCore::kCallProgramLoop, 7).set(3, -3).set(4, 2);
    bench.element(30, 61).set(1, 1).link(2, bench.at(30)); // an integrator through its own output
    bench.element(31, 43).link(1, bench.at(3));
    // Holds only the four call elements. Their targets, task 5 and program 7, are also reachable
    // without a call: the main list names task 5, and task 2 lists program 7.
    prog.program(2, {20, 22, 23, 24});
    prog.program(6, {30}, 1);
    prog.program(7, {31, 30}, 1);
    prog.task(5, {6}, 1);
    prog.task(1, {1, 2}, 0, 0);
    prog.task(2, {7}, 0, 300);
    prog.mainList({1, 2, 5});
    // appendArea emits nothing for zero bytes, so a value is needed for RealVariables to appear in
    // the seeds that carry data.
    bench.setReal(RealVariables, 3, 1.25);
}

// String records and the string blocks over them: a reference, a length, a join, a cut, a number.
void layStrings(BlockBench &bench, ControlProgram &prog)
{
    // Records count from 1 and hold a length byte followed by the text without a terminator:
    // "hello, " becomes 7 and seven characters. The text must fit its record and be at most 255
    // bytes long.
    auto text = [&](unsigned record, const char *t) {
        unsigned char *r = bench.area(StringTable) + (record - 1) * kStringRecordSize;
        r[0] = static_cast<unsigned char>(std::strlen(t));
        std::memcpy(r + 1, t, std::strlen(t));
    };
    text(1, "hello, ");
    text(2, "12345");
    // The highest record within patchableSize; in the walk target, an offset beyond it would wrap
    // to the start of StringTable.
    text(7168, "the last record");
    bench.element(40, 15).params(1);                                                  // StringRef
    bench.element(41, 324).link(1, bench.at(40));                                     // StringLength
    bench.element(42, 321, 2).set(1, 1).link(2, bench.at(40)).set(3, 2).set(8, 3);    // StringConcat
    bench.element(44, 322).set(1, 1).set(2, 3).set(3, 2).set(4, 200).set(5, 4);       // SubString
    bench.element(45, 326).set(1, 2);                                                 // StringToInt
    bench.element(46, 28).params(5).set(1, 7168);                                     // StringCopy
    prog.program(8, {40, 41, 42, 44, 45, 46}).task(3, {8}).mainList({3});
}

// Turns a bench's areas into patches whose selectors are positions in choice, so choice must be
// the list that the target itself uses. Without withData only the four tables are written. The
// mailbox is always left out, as mailboxSeeds adds its own.
std::vector<std::uint8_t> tables(const EngineCore &engine, const std::vector<unsigned> &choice, bool withData)
{
    std::vector<std::uint8_t> out;
    for (unsigned a : choice) {
        const bool table = a == MainTaskList || a == TaskTable || a == ProgramTable || a == ElementTable;
        if (table || (withData && a != CommandMailbox))
            fuzzing::appendArea(out, fuzzing::selectorOf(choice, a), engine.area(a), kAreaSize[a]);
    }
    return out;
}

void walk()
{
    BlockBench bench;
    ControlProgram prog(bench.engine());
    layProgram(bench, prog);
    const std::vector<unsigned> choice = fuzzing::walkAreas();
    // The two leading bytes are the dt that fuzz_walk passes to service K, low byte first: 100
    // here, 0 in the recursion seed.
    std::vector<std::uint8_t> seed = {100, 0};
    const std::vector<std::uint8_t> body = tables(bench.engine(), choice, true);
    seed.insert(seed.end(), body.begin(), body.end());
    save("walk", "program", seed);

    // A recursive call: task 5 calls itself.
    BlockBench recursive;
    ControlProgram rprog(recursive.engine());
    // Task 5 runs program 1, whose only element calls task 5 again. The loop is entered from
    // outside through the main list: task 1, program 2, element 2.
    callElement(recursive, 1, EngineCore::kCallTask, 5);
    rprog.program(1, {1}, 1).task(5, {1}, 1);
    callElement(recursive, 2, EngineCore::kCallTask, 5);
    rprog.program(2, {2}).task(1, {2}).mainList({1});
    seed = {0, 0};
    const std::vector<std::uint8_t> rbody = tables(recursive.engine(), choice, false);
    seed.insert(seed.end(), rbody.begin(), rbody.end());
    save("walk", "recursion", seed);

    // The string blocks over patched string records.
    BlockBench strings;
    ControlProgram sprog(strings.engine());
    layStrings(strings, sprog);
    seed = {100, 0};
    const std::vector<std::uint8_t> sbody = tables(strings.engine(), choice, true);
    seed.insert(seed.end(), sbody.begin(), sbody.end());
    save("walk", "strings", seed);
}

// Selectors come from nodeFiles here, so they differ from those of the walk and mailbox seeds.
// Each area must be a saved one, or its bytes would go to the first file. Since trailing zeros
// give no patch, a file ends at the area's last non-zero byte and may be shorter than the area.
std::vector<std::uint8_t> nodeFolder(EngineCore &engine, const std::vector<unsigned> &areas)
{
    const std::vector<fuzzing::NodeFile> files = fuzzing::nodeFiles();
    std::vector<std::uint8_t> out;
    for (unsigned a : areas)
        fuzzing::appendArea(out, fuzzing::selectorOf(files, a, false), engine.area(a), kAreaSize[a]);
    return out;
}

// Node folders as the persistence worker leaves them, and as damage leaves them.
void startup()
{
    const std::vector<fuzzing::NodeFile> files = fuzzing::nodeFiles();
    const std::vector<unsigned> tablesAndData = {MainTaskList, TaskTable, ProgramTable, ElementTable, RealVariables,
                                                 IntVariables, BoolVariables, StringTable};
    BlockBench bench;
    ControlProgram prog(bench.engine());
    layProgram(bench, prog);
    save("startup", "program", nodeFolder(bench.engine(), tablesAndData));

    BlockBench strings;
    ControlProgram sprog(strings.engine());
    layStrings(strings, sprog);
    save("startup", "strings", nodeFolder(strings.engine(), tablesAndData));

    // The program with every image cut to a third of its length, as an interrupted copy leaves it.
    std::vector<std::uint8_t> cut;
    for (unsigned a : {MainTaskList, TaskTable, ProgramTable, ElementTable}) {
        const std::uint32_t third = kAreaSize[a] / 3;
        std::vector<std::uint8_t> whole;
        fuzzing::appendArea(whole, fuzzing::selectorOf(files, a, false), bench.area(a), third);
        cut.insert(cut.end(), whole.begin(), whole.end());
        // The last byte is written even when it is zero, which fixes the file's length. For an
        // area of 3000 bytes, third is 1000 and the byte at 999 makes the file 1000 bytes long.
        fuzzing::appendPatch(cut, fuzzing::selectorOf(files, a, false), third - 1, bench.area(a) + third - 1, 1);
    }
    save("startup", "program-cut", cut);

    // Retained files of full, short and empty length over a longer than whole RealVariables image.
    std::vector<std::uint8_t> retained;
    // Two little-endian floats of 1.0 (0x3f800000).
    const std::uint8_t ones[8] = {0, 0, 0x80, 0x3f, 0, 0, 0x80, 0x3f};
    // Starting 10 bytes past the area's size and writing 8 makes the image 18 bytes longer than
    // the area.
    fuzzing::appendPatch(retained, fuzzing::selectorOf(files, RealVariables, false), kAreaSize[RealVariables] + 10, ones, 8);
    // Ends the retained file at 800 bytes (792 + 8). The two files after it get 3 bytes and none;
    // a patch without bytes still creates its file.
    fuzzing::appendPatch(retained, fuzzing::selectorOf(files, RealVariables, true), 792, ones, 8);
    fuzzing::appendPatch(retained, fuzzing::selectorOf(files, IntVariables, true), 0, ones, 3);
    fuzzing::appendPatch(retained, fuzzing::selectorOf(files, BoolVariables, true), 0, ones, 0);
    save("startup", "retained", retained);

    // Attributes: periods, a disabled service, and the stop byte.
    std::vector<std::uint8_t> attributes = nodeFolder(bench.engine(), tablesAndData);
    // Twenty-five 16-bit periods, indexed by service number. fuzz_startup counts a cycle as 100
    // ms, so neither 150 nor 250 is a whole number of cycles.
    std::uint8_t periods[50] = {};
    le::putU16(periods + 2 * 10, 150); // K every 150 ms
    le::putU16(periods + 2 * 16, 250); // Q every 250 ms
    // Writes all 50 bytes from offset 63, zeros included, up to 112. The per-service disable bytes
    // follow at 113, so the next patch sets the one with index 2.
    fuzzing::appendPatch(attributes, fuzzing::selectorOf(files, Attributes, false), 63, periods, sizeof periods);
    const std::uint8_t disabled = 1;
    fuzzing::appendPatch(attributes, fuzzing::selectorOf(files, Attributes, false), 113 + 2, &disabled, 1);
    save("startup", "attributes", attributes);
    std::vector<std::uint8_t> stopped = nodeFolder(bench.engine(), tablesAndData);
    // The same byte of 1 now goes to offset 43, the stop byte. When the engine takes it over as
    // stopAll, fuzz_startup skips runServices in its cycles.
    fuzzing::appendPatch(stopped, fuzzing::selectorOf(files, Attributes, false), 43, &disabled, 1);
    save("startup", "stopped", stopped);

    // Every file there and empty.
    std::vector<std::uint8_t> empty;
    // A bare header is enough to create a file of length 0, whereas a file that no patch names is
    // absent. The null pointer is fine because appendPatch then inserts an empty range.
    for (unsigned i = 0; i < files.size(); ++i)
        fuzzing::appendPatch(empty, i, 0, nullptr, 0);
    save("startup", "empty", empty);
}

// The mailbox commands over the tables of the walk's program.
void mailboxSeeds()
{
    const std::vector<unsigned> choice = fuzzing::mailboxAreas();
    BlockBench bench;
    ControlProgram prog(bench.engine());
    layProgram(bench, prog);
    EngineCore &engine = bench.engine();
    const std::vector<std::uint8_t> base = tables(engine, choice, false);
    const unsigned mb = fuzzing::selectorOf(choice, CommandMailbox);

    // Builds one seed: the tables, then the mailbox with code and argument in its first four bytes
    // and up to three parts at fixed offsets. Patches apply in order, so a later part overwrites
    // an earlier one where they overlap.
    auto command = [&](const char *name, std::uint16_t code, std::uint16_t argument, const QByteArray &payload,
                       const QByteArray &elements = QByteArray(), const QByteArray &mainList = QByteArray()) {
        std::vector<std::uint8_t> seed = base;
        std::uint8_t head[4];
        le::putU16(head, code);
        le::putU16(head + 2, argument);
        fuzzing::appendPatch(seed, mb, 0, head, 4);
        auto put = [&](std::uint32_t at, const QByteArray &b) {
            // An empty part needs no patch, since fuzz_mailbox zeroes the mailbox before each run.
            if (!b.isEmpty())
                fuzzing::appendPatch(seed, mb, at, reinterpret_cast<const std::uint8_t *>(b.constData()),
                                     static_cast<std::uint16_t>(b.size()));
        };
        // A 620-byte record placed at 20 ends just before 640, where the main list starts. A
        // 512-byte main list reaches 1151 and so covers the place of the elements at 800; no
        // command here passes both.
        put(20, payload);
        put(800, elements);
        put(640, mainList);
        save("mailbox", name, seed);
    };
    auto record = [](const unsigned char *p, int n) { return QByteArray(reinterpret_cast<const char *>(p), n); };
    const QByteArray program1 = record(engine.programRecord(1), 620);
    // Images of the program's elements: the head and its chain, bytes 0..39 and 48..53 of each record.
    QByteArray images;
    for (unsigned i = 0; i < 100; ++i) {
        // A program record starts with up to 100 element references of 32 bits, ended by 0. A
        // reference is a byte offset into ElementTable plus 1, so 1 means its first byte.
        const std::uint32_t ref = le::u32(engine.programRecord(1) + 4 * i);
        if (ref == 0)
            break;
        for (const unsigned char *r = engine.elementTable() + ref - 1; r;) {
            // Each record contributes 46 bytes, with bytes 40 to 47 left out; an element chained
            // over two records adds 92.
            images += record(r, 40) + record(r + 48, 6);
            // Unlike the program's references, the chain link is a record number counted from 1,
            // with 0 ending the chain. Link 5 therefore leads to byte 4 * rec::size.
            const std::uint16_t next = le::u16(r + rec::nextRec);
            r = next ? engine.elementTable() + (next - 1) * rec::size : nullptr;
        }
    }
    // A copy, so that elements-offline below still gets the unchanged images.
    QByteArray changed = images;
    changed[0] = 42; // the first element changes its function number
    command("program-online", 1, 1, program1);
    command("elements-online", 2, 1, program1, changed);
    command("elements-offline", 3, 1, program1, images);
    command("pause-request", 4, 0, QByteArray());
    command("pause", 5, 0, QByteArray());
    command("resume", 6, 0, QByteArray());
    command("task-online", 7, 2, record(engine.taskRecord(2), 620));
    command("task-offline", 8, 41, record(engine.taskRecord(2), 620));
    command("main-list", 9, 3, record(engine.taskRecord(1), 620), QByteArray(), record(engine.area(MainTaskList), 512));
    // The argument matches the number of 16-bit words in the payload: three here (1, 7 and 501,
    // from f5 01) and two for start.
    command("stop", 10, 3, bytes({1, 0, 7, 0, 0xf5, 0x01}));
    command("start", 11, 2, bytes({1, 0, 2, 0}));
    // The 18 payload bytes make six for each of the three that the argument announces.
    command("words", 12, 3, bytes({23, 0, 0, 10, 1, 2, 37, 0, 0x1c, 0x3e, 5, 6, 0, 0, 0, 0, 7, 7}));
    command("done", 13, 0, QByteArray());
    command("idle", 14, 0, QByteArray());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzzseeds <corpus folder>\n");
        return 2;
    }
    // Must come before the seed functions, which all write below root. Their own order does not
    // matter, as each fills a different target's folder.
    root = QString::fromLocal8Bit(argv[1]);
    datagrams();
    queue();
    walk();
    mailboxSeeds();
    startup();
    return 0;
}
