// String blocks through their plug-in files, on the real StringTable: the records blocks take, and
// what each block makes of the texts.
#include "blockbench.h"

#include <QLibrary>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

using namespace station;

namespace {

// Runs the string blocks on a table of 256-byte records, a length byte followed by up to 255
// characters, and checks both what they output and which bytes they write. A test lays texts into
// records, may take a snapshot of the table, calls an element with record numbers as inputs, then
// compares Out1, the texts and the list of changed records. The snapshot has to come after the
// texts are laid and before the call, or the test's own writes count as changes. Out1 is often
// preset to the value below, so that an output the block leaves alone differs from one it sets to
// 0.
constexpr double kHeld = 5;
constexpr unsigned kChecked = 7200; // records compared for changes: past the last one blocks take

// Gives each test a bench with the eleven string blocks loaded, plus helpers that read and write
// table records directly, without going through a block.
class Strings : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so no test runs with a block
    // missing. The number streamed after the assertion tells which one failed to load.
    void SetUp() override
    {
        for (unsigned n : {15, 28, 321, 322, 323, 324, 325, 326, 327, 328, 330})
            ASSERT_TRUE(bench.load(n)) << n;
    }

    // Record numbers start at 1, so record 3 begins at byte 512. There is no range check: n must
    // be at least 1, and 0 would wrap round in the unsigned subtraction.
    unsigned char *rec(unsigned n) { return bench.area(StringTable) + (n - 1) * 256; }
    // A text, with the rest of the record filled with 0xEE so that copies and clears show.
    void put(unsigned n, const std::string &text)
    {
        // The fill comes first because it covers the whole record, length byte included. The text
        // may have at most 255 characters: a longer one would not fit the length byte and would
        // run into the next record.
        std::memset(rec(n), 0xEE, 256);
        rec(n)[0] = static_cast<unsigned char>(text.size());
        std::memcpy(rec(n) + 1, text.data(), text.size());
    }
    // The length byte alone decides where the text ends; no terminator is looked for, so leftovers
    // behind the text are not seen here. Use bytes() when those matter.
    std::string text(unsigned n) { return std::string(reinterpret_cast<char *>(rec(n)) + 1, rec(n)[0]); }
    // Copies all 256 bytes, so a comparison also covers the length byte and whatever lies behind
    // the text.
    std::vector<unsigned char> bytes(unsigned n) { return std::vector<unsigned char>(rec(n), rec(n) + 256); }

    // Must run before changedRecords(), which reads the full kChecked * 256 bytes of this copy
    // without checking its size.
    void snapshot() { before.assign(rec(1), rec(1) + kChecked * 256); }
    // Returns the numbers in ascending order, so they compare directly with a Records list. A
    // write that stores the same bytes again does not count as a change.
    std::vector<unsigned> changedRecords()
    {
        std::vector<unsigned> changed;
        for (unsigned n = 1; n <= kChecked; ++n)
            if (std::memcmp(rec(n), before.data() + (n - 1) * 256, 256) != 0)
                changed.push_back(n);
        return changed;
    }

    BlockBench bench;
    std::vector<unsigned char> before;
};

using Records = std::vector<unsigned>;

} // namespace

// Puts each record number through every block in each role it can have there, as source,
// destination or start of a range. An invalid number has to leave the whole table unchanged, apart
// from cases where a valid destination still gets the remaining sources.
TEST_F(Strings, BlocksTakeRecords1To7168Only)
{
    struct Number {
        double in;
        unsigned record; // the record it names, 0 for none
        bool fullWidth;  // also valid where all 32 bits count (StringCopy's source) and as a pointNo
    };
    // 7168 and 7169 lie on both sides of the upper limit. 65537 is 0x10001: its low 16 bits are 1,
    // so blocks that look at those alone take record 1, while one that uses all 32 bits finds no
    // such record.
    const Number numbers[] = {{1, 1, true}, {7168, 7168, true}, {0, 0, true}, {7169, 0, true}, {65537, 1, false}};
    for (const Number &num : numbers) {
        SCOPED_TRACE(testing::Message() << "record number " << num.in);
        const unsigned r = num.record;
        const bool valid = r != 0;
        // The records around both ends hold a text, so a record wrongly taken shows.
        auto lay = [&] {
            for (unsigned n : {1u, 7168u, 7169u, 5u})
                put(n, "42abc");
            put(2, "hello");
            put(3, "cd");
            put(4, "");
            // Taken last, so that the texts just laid are the baseline. The whole layout is
            // repeated before a call whenever an earlier one may have written to the table.
            snapshot();
        };

        if (num.fullWidth) {
            SCOPED_TRACE("StringRef, StringCopy's destination and source");
            lay();
            // StringRef passes its parameter on as Out1. For an invalid number it outputs 0 and
            // does not keep the held value, which is why r is expected in both cases.
            EXPECT_EQ(bench.element(1, 15).params(static_cast<unsigned>(num.in)).setOut(1, kHeld).call().out(1), r);
            lay();
            bench.element(1, 28).params(static_cast<unsigned>(num.in)).set(1, 2).call();
            EXPECT_EQ(changedRecords(), valid ? Records{r} : Records{});
            if (valid) {
                // Whole records are compared, so the 0xEE bytes behind "hello" must have been
                // copied too.
                EXPECT_EQ(bytes(r), bytes(2));
            }
            lay();
            bench.element(1, 28).params(4).set(1, num.in).call();
            EXPECT_EQ(changedRecords(), valid ? Records{4} : Records{});
            if (valid) {
                EXPECT_EQ(bytes(4), bytes(r));
            }
        } else {
            lay();
            bench.element(1, 28).params(4).set(1, num.in).call();
            EXPECT_EQ(changedRecords(), Records{}) << "StringCopy takes all 32 bits of its source";
        }
        {
            SCOPED_TRACE("StringConcat");
            lay();
            // In1 enables, In2 to In7 name the sources and In8 the destination. Records 2 and 3
            // give "hello" + "cd"; with an invalid destination Out1 keeps its old value.
            Element e = bench.element(1, 321, 2).set(1, 1).set(2, 2).set(3, 3).set(8, num.in).setOut(1, kHeld).call();
            EXPECT_EQ(e.out(1), valid ? r : kHeld);
            EXPECT_EQ(changedRecords(), valid ? Records{r} : Records{});
            if (valid) {
                EXPECT_EQ(text(r), "hellocd");
            }
            lay();
            // The tested number is now the middle source. An invalid one drops out without
            // stopping the call, so records 1 and 3 become "cd" when record 1 is...
            bench.element(1, 321, 2).set(1, 1).set(2, num.in).set(3, 3).set(8, 4).call();
            EXPECT_EQ(text(4), valid ? "42abccd" : "cd");
        }
        {
            SCOPED_TRACE("SubString");
            lay();
            // In2 is the source, In3 the first character counted from 1, In4 the count and In5 the
            // destination: three characters of "hello" from the second on are "ell".
            Element e = bench.element(1, 322).set(1, 1).set(2, 2).set(3, 2).set(4, 3).set(5, num.in);
            e.setOut(1, kHeld).call();
            EXPECT_EQ(e.out(1), valid ? r : kHeld);
            EXPECT_EQ(changedRecords(), valid ? Records{r} : Records{});
            if (valid) {
                EXPECT_EQ(text(r), "ell");
            }
            lay();
            // Unlike StringConcat, an invalid source stops the whole call: Out1 is held and record
            // 4 stays empty.
            e = bench.element(1, 322).set(1, 1).set(2, num.in).set(3, 1).set(4, 2).set(5, 4).setOut(1, kHeld).call();
            EXPECT_EQ(e.out(1), valid ? 4 : kHeld);
            EXPECT_EQ(changedRecords(), valid ? Records{4} : Records{});
            EXPECT_EQ(text(4), valid ? "42" : "");
        }
        {
            SCOPED_TRACE("SubStringCompare, StringLength, StringToInt, StringSelect");
            lay();
            // Record 5 holds the same "42abc" as the records under test, so a valid number
            // compares equal. The preset 0.5 is neither possible result, which shows that an
            // invalid number really sets Out1 to 0.
            EXPECT_EQ(bench.element(1, 323).set(1, num.in).set(2, 5).set(3, 1).set(4, 5).setOut(1, 0.5).call().out(1),
                      valid ? 1.0 : 0.0);
            EXPECT_EQ(bench.element(1, 323).set(1, 5).set(2, num.in).set(3, 1).set(4, 5).setOut(1, 0.5).call().out(1),
                      valid ? 1.0 : 0.0);
            EXPECT_EQ(bench.element(1, 324).set(1, num.in).setOut(1, kHeld).call().out(1), valid ? 5.0 : 0.0);
            EXPECT_EQ(bench.element(1, 330).set(1, num.in).set(2, 2).set(3, 0).setOut(1, kHeld).call().out(1), r);
            EXPECT_EQ(bench.element(1, 330).set(1, 2).set(2, num.in).set(3, 1).setOut(1, kHeld).call().out(1), r);
            // This check has to stand before the StringToInt call, which does write to its source
            // record.
            EXPECT_EQ(changedRecords(), Records{});
            EXPECT_EQ(bench.element(1, 326).set(1, num.in).setOut(1, kHeld).call().out(1), valid ? 42.0 : 0.0);
            EXPECT_EQ(changedRecords(), valid ? Records{r} : Records{}); // the bytes after the text are zeroed
        }
        {
            SCOPED_TRACE("StringRangeClear");
            lay();
            Element e = bench.element(1, 325).set(1, 1).set(2, num.in).set(3, 1).call();
            EXPECT_EQ(e.out(1), valid ? 1.0 : 0.0);
            EXPECT_EQ(changedRecords(), valid ? Records{r} : Records{});
            if (valid) {
                EXPECT_EQ(bytes(r), std::vector<unsigned char>(256, 0));
            }
        }
        {
            SCOPED_TRACE("IntToString, DateTimeToString");
            lay();
            Element e = bench.element(1, 327).set(1, 1).set(2, -17).set(5, num.in).setOut(1, kHeld).call();
            EXPECT_EQ(e.out(1), valid ? r : kHeld);
            EXPECT_EQ(changedRecords(), valid ? Records{r} : Records{});
            if (valid) {
                EXPECT_EQ(text(r), "-17");
            }
            lay();
            // Format 1 is the date as yyyy-mm-dd, ten characters on any day, so the length can be
            // checked without knowing the date.
            e = bench.element(1, 328).set(1, 1).set(2, 1).set(3, num.in).setOut(1, kHeld).call();
            EXPECT_EQ(e.out(1), valid ? r : kHeld);
            EXPECT_EQ(changedRecords(), valid ? Records{r} : Records{});
            if (valid) {
                EXPECT_EQ(text(r).size(), 10u);
            }
        }
    }
}

// StringCopy has to carry over a record filled to its last byte without touching the record behind
// it, and has to cope with source and destination being the same.
TEST_F(Strings, StringCopyLeavesItsSourceAloneAndCopiesItExactly)
{
    // A full 255-character text: its last character is byte 255 of the record.
    std::string full(254, 'a');
    full += 'Z';
    put(2, full);
    put(1, "old");
    put(3, "next");
    snapshot();
    bench.element(1, 28).params(1).set(1, 2).call();
    EXPECT_EQ(changedRecords(), Records{1});
    EXPECT_EQ(bytes(1), bytes(2));
    EXPECT_EQ(text(1), full);
    EXPECT_EQ(rec(2)[255], 'Z');

    // Onto itself: unchanged.
    snapshot();
    bench.element(1, 28).params(2).set(1, 2).call();
    EXPECT_EQ(changedRecords(), Records{});
}

// The destination may also be a source. Its old text must then be used even after other texts have
// been joined, as in "cd" + "ab" with record 4 second. A text that would take the total past 255
// is left out whole, and later ones are still tried: 200 + 100 is too long, but 200 + 50 fits.
TEST_F(Strings, StringConcatJoinsWhatFitsFromTheTextsAtTheStartOfTheCall)
{
    struct Case {
        const char *what;
        std::vector<double> sources; // In2.. (the rest 0)
        std::string expected;
    };
    // Record 4 is the destination and holds "ab" before; records 2, 3 hold "xyz", "cd".
    // Records 10, 11, 12 hold 200, 100 and 50 characters, 13 holds 55.
    const Case cases[] = {
        {"the destination first", {4, 3}, "abcd"},
        {"the destination second", {3, 4}, "cdab"},
        {"the destination twice", {4, 2, 4}, "abxyzab"},
        {"200, 100, 50: the 100 is skipped", {10, 11, 12}, std::string(200, 'p') + std::string(50, 'r')},
        {"200 + 55 makes exactly 255", {10, 13}, std::string(200, 'p') + std::string(55, 's')},
        {"invalid sources are skipped", {0, 2, 7169, 65536 + 3}, "xyzcd"},
        {"all six sources", {2, 3, 2, 3, 2, 3}, "xyzcdxyzcdxyzcd"},
        {"no valid source: empty", {0, 7169, 0, 0, 0, 0}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put(2, "xyz");
        put(3, "cd");
        put(4, "abXXXXXXXX");
        // Shortens the text to "ab" while the eight X stay behind it as known old contents.
        rec(4)[0] = 2;
        put(10, std::string(200, 'p'));
        put(11, std::string(100, 'q'));
        put(12, std::string(50, 'r'));
        put(13, std::string(55, 's'));
        snapshot();
        Element e = bench.element(1, 321, 2).set(1, 1).set(8, 4);
        for (std::size_t i = 0; i < c.sources.size(); ++i)
            e.set(2 + static_cast<int>(i), c.sources[i]);
        e.call();
        EXPECT_EQ(e.out(1), 4.0);
        EXPECT_EQ(text(4), c.expected);
        EXPECT_EQ(changedRecords(), c.expected == "ab" ? Records{} : Records{4});
        // The bytes after the new text keep their old contents.
        if (c.expected.size() < 10) {
            // With "abcd" as the result, the six bytes behind it must still be X. With an empty
            // result all ten old characters remain and just the length byte has become 0.
            EXPECT_EQ(std::string(reinterpret_cast<char *>(rec(4)) + 1 + c.expected.size(), 10 - c.expected.size()),
                      std::string("abXXXXXXXX").substr(c.expected.size()));
        }
    }

    // Off (enable 0, or 256 whose low 8 bits are 0): Out1 = 0 and nothing written; 2 enables.
    for (double enable : {0.0, 256.0, 2.0}) {
        SCOPED_TRACE(enable);
        put(4, "ab");
        Element e = bench.element(1, 321, 2).set(1, enable).set(2, 3).set(8, 4).setOut(1, kHeld).call();
        EXPECT_EQ(e.out(1), enable == 2.0 ? 4.0 : 0.0);
        EXPECT_EQ(text(4), enable == 2.0 ? "cd" : "ab");
    }
}

// The range must start at 1 or later and end inside the source, so start + count - 1 may not
// exceed the length. For "abcdef", start 3 with count 4 ends at 6 and passes, while count 5 ends
// at 7 and is refused. An empty range at 7 still ends at 6, but one at 8 does not.
TEST_F(Strings, SubStringCopiesOnlyARangeInsideItsSource)
{
    struct Case {
        const char *what;
        double enable, source, start, count, destination;
        bool done;
        std::string expected; // text of the destination
    };
    const Case cases[] = {
        {"characters 3 to 6", 1, 2, 3, 4, 3, true, "cdef"},
        {"one character past the source", 1, 2, 3, 5, 3, false, "old"},
        {"start 0 is refused", 1, 2, 0, 2, 3, false, "old"},
        {"an empty range at the end", 1, 2, 7, 0, 3, true, ""},
        {"an empty range past the end", 1, 2, 8, 0, 3, false, "old"},
        {"start 258 counts as 2 (low 8 bits)", 1, 2, 258, 2, 3, true, "bc"},
        {"within the same record", 1, 2, 2, 3, 2, true, "bcd"},
        {"off", 0, 2, 1, 2, 3, false, "old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put(2, "abcdef");
        put(3, "old");
        Element e = bench.element(1, 322).set(1, c.enable).set(2, c.source).set(3, c.start).set(4, c.count);
        e.set(5, c.destination).setOut(1, kHeld).call();
        // Three outcomes differ in Out1: the destination number when done, 0 when switched off,
        // and the old value when the range is refused.
        EXPECT_EQ(e.out(1), c.done ? c.destination : c.enable == 0 ? 0.0 : kHeld);
        EXPECT_EQ(text(static_cast<unsigned>(c.destination)), c.expected);
    }
}

// The same start and count apply to both texts, and the range has to fit in both; otherwise the
// result is 0, as for a mismatch. A count of 0 is different: it leaves Out1 as it was.
TEST_F(Strings, SubStringCompareComparesARangeInsideBothTexts)
{
    struct Case {
        const char *what;
        double start, count, expected;
    };
    // "hello" against "help!": the first three characters agree.
    const Case cases[] = {
        {"equal range", 1, 3, 1.0},      {"a mismatch in the last compared character", 1, 4, 0.0},
        {"a mismatch first", 4, 1, 0.0}, {"a count of 0 leaves Out1", 2, 0, 0.5},
        {"start 0 is refused", 0, 2, 0.0}, {"past the end of both", 5, 2, 0.0},
        {"the whole texts differ", 1, 5, 0.0},
    };
    // Laid once for all cases, since the compare block does not write to the records.
    put(2, "hello");
    put(3, "help!");
    put(4, "hel");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Element e = bench.element(1, 323).set(1, 2).set(2, 3).set(3, c.start).set(4, c.count).setOut(1, 0.5).call();
        EXPECT_EQ(e.out(1), c.expected);
    }
    // A range inside A but past the end of B.
    EXPECT_EQ(bench.element(1, 323).set(1, 2).set(2, 4).set(3, 1).set(4, 4).setOut(1, 0.5).call().out(1), 0.0);
    // The texts swapped, with a range of three that fits both: "hel" agrees with the start of
    // "hello".
    EXPECT_EQ(bench.element(1, 323).set(1, 4).set(2, 2).set(3, 1).set(4, 3).setOut(1, 0.5).call().out(1), 1.0);
}

// Out1 is a running counter that the block continues from its previous value, so the calls below
// preset it where the start matters.
TEST_F(Strings, StringRangeClearCountsClearedRecordsUpTo999)
{
    for (unsigned n = 1; n <= kChecked; ++n)
        put(n, "x");
    // 1500 records: the counter passes 999, drops to 0 at the thousandth and ends at 500.
    Element e = bench.element(1, 325).output(1, Kind::Int).set(1, 1).set(2, 1).set(3, 1500).call();
    EXPECT_EQ(e.out(1), 500.0);
    EXPECT_EQ(rec(1500)[0], 0);
    EXPECT_EQ(text(1501), "x");

    // Numbers above 7168 are skipped, 0 too.
    snapshot();
    // The range runs from 7100 to 7199, of which 7100 to 7168 exist: 69 records.
    e = bench.element(1, 325).output(1, Kind::Int).set(1, 1).set(2, 7100).set(3, 100).setOut(1, 0).call();
    EXPECT_EQ(e.out(1), 69.0);
    EXPECT_EQ(changedRecords().size(), 69u);
    EXPECT_EQ(changedRecords().back(), 7168u);
    // The range is records 0 and 1. Record 0 is skipped and record 1 counts, although the first
    // call had already cleared it: 10 + 1 = 11.
    e = bench.element(1, 325).output(1, Kind::Int).set(1, 1).set(2, 0).set(3, 2).setOut(1, 10).call();
    EXPECT_EQ(e.out(1), 11.0);

    // The enable counts its low 16 bits.
    snapshot();
    bench.element(1, 325).set(1, 65536).set(2, 3000).set(3, 1).setOut(1, kHeld).call();
    EXPECT_EQ(changedRecords(), Records{});
    // The snapshot from before the switched-off call still serves, because that call changed
    // nothing.
    bench.element(1, 325).set(1, 65537).set(2, 3000).set(3, 1).call();
    EXPECT_EQ(changedRecords(), Records{3000});
}

// Leading white space and one sign are accepted, and reading stops at the first character that is
// not a digit. Values outside the int32 range end at its nearest limit, and a text without a
// number gives 0.
TEST_F(Strings, StringToIntReadsLikeAtoiWithinTheTextAndSaturates)
{
    struct Case {
        std::string text;
        double expected;
    };
    const Case cases[] = {
        {" -42x", -42},          {"abc", 0},          {"+7", 7},         {"\t\n\v\f\r 12", 12},
        {"- 5", 0},              {"", 0},             {"007", 7},        {"2147483647", 2147483647.0},
        {"2147483648", 2147483647.0}, {"99999999999999999999", 2147483647.0},
        {"-2147483648", -2147483648.0}, {"-99999999999", -2147483648.0}, {"12 34", 12},
        {std::string(254, '0') + "1", 1}, // the next record's length byte ('3') is not read
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        put(2, c.text);
        put(3, "xyz");
        // Replaces the length byte of the following record by a digit. In the 255-character case
        // it directly follows the final "1", so reading one byte too far would give 13.
        rec(3)[0] = '3';
        Element e = bench.element(1, 326).set(1, 2).call();
        // Out1 is a float32 here, so the expected value is rounded the same way: 2147483647
        // becomes 2147483648.
        EXPECT_EQ(e.out(1), static_cast<double>(static_cast<float>(c.expected)));
        // The text stays; the bytes after it are zeroed.
        EXPECT_EQ(text(2), c.text);
        for (unsigned i = 1 + static_cast<unsigned>(c.text.size()); i < 256; ++i)
            ASSERT_EQ(rec(2)[i], 0) << "byte " << i;
    }
}

// The input is turned into an int32 first: fractions are cut towards zero, too large values stop
// at the limit and NaN counts as 0.
TEST_F(Strings, IntToStringWritesTheDecimalText)
{
    struct Case {
        double value;
        std::string expected;
    };
    const Case cases[] = {{-2147483648.0, "-2147483648"}, {0, "0"},   {123, "123"}, {-7.9, "-7"},
                          {1e12, "2147483647"},           {1e-3, "0"}, {std::nan(""), "0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // Sixteen X are more than the longest result, the eleven characters of "-2147483648", so
        // an X always follows the new text.
        put(3, "XXXXXXXXXXXXXXXX");
        Element e = bench.element(1, 327).set(1, 1).set(2, c.value).set(5, 3).call();
        EXPECT_EQ(e.out(1), 3.0);
        EXPECT_EQ(text(3), c.expected);
        EXPECT_EQ(rec(3)[1 + c.expected.size()], 'X'); // nothing after the text is written
    }
    // Off: Out1 = 0 and nothing written.
    put(3, "old");
    // 256 has its low 8 bits clear and therefore counts as off.
    EXPECT_EQ(bench.element(1, 327).set(1, 256).set(2, 5).set(5, 3).setOut(1, kHeld).call().out(1), 0.0);
    EXPECT_EQ(text(3), "old");
}

TEST_F(Strings, IntToStringExportsItsDigitRoutine)
{
    QLibrary plugin(QStringLiteral(STATION_DIR "/VamFunc/Vam327"));
    ASSERT_TRUE(plugin.load()) << plugin.errorString().toStdString();
    // The cast is not checked by anything: the signature here must match the exported function, or
    // the calls below are undefined.
    auto myitoa = reinterpret_cast<void (*)(std::int32_t, char *)>(plugin.resolve("myitoa"));
    ASSERT_NE(myitoa, nullptr);
    struct Case {
        std::int32_t value;
        const char *text;
    };
    const Case cases[] = {{std::numeric_limits<std::int32_t>::min(), "-2147483648"},
                          {std::numeric_limits<std::int32_t>::max(), "2147483647"},
                          {0, "0"},
                          {-5, "-5"},
                          {1000, "1000"}};
    for (const Case &c : cases) {
        char buffer[16];
        std::memset(buffer, 'U', sizeof buffer);
        myitoa(c.value, buffer);
        EXPECT_STREQ(buffer, c.text);
        // The routine ends its text with a zero byte, and the byte after that must be untouched.
        // The longest case uses indices 0 to 11, so the checked byte at 12 still lies in the
        // buffer.
        EXPECT_EQ(buffer[std::strlen(c.text) + 1], 'U');
    }
}

// The expected time is a constant, because the test moves the time zone to fit the clock and not
// the other way round. Only the date part has to be worked out for comparison.
TEST_F(Strings, DateTimeToStringWritesLocalTimeInEachFormat)
{
    // A zone whose local time of day is 09:05:07 in the second of the call.
    std::time_t now = 0;
    auto atNineFiveSeven = [&now] {
        now = std::time(nullptr);
        // Seconds to add to UTC to reach 09:05:07, brought into 0 to 86399. At 10:00:00 UTC the
        // difference is 32707 - 36000 = -3293, which becomes 83107, or 23:05:07. In a POSIX TZ
        // string the minus sign means ahead of UTC, so local time is then 09:05:07 on the next
        // day.
        const long offset = ((9 * 3600 + 5 * 60 + 7 - now % 86400) % 86400 + 86400) % 86400;
        char zone[64];
        std::snprintf(zone, sizeof zone, "QQQ-%02ld:%02ld:%02ld", offset / 3600, offset / 60 % 60, offset % 60);
        setenv("TZ", zone, 1);
        // Needed because localtime_r is not required to look at a changed TZ by itself.
        tzset();
    };
    struct Case {
        double format;
        const char *pattern; // of the local date, by strftime, followed by the time as given
        const char *time;
    };
    // Formats 3 and 5 differ in the hour alone, which has a leading zero in 3. An unknown format
    // such as 9 gives an empty text but still counts as done, and 256 + 3 acts as 3 because the
    // low 8 bits count.
    const Case cases[] = {
        {0, "%Y-%m-%d ", "09:05:07"}, {1, "%Y-%m-%d", ""}, {2, "", "09:05:07"}, {3, "", "09:5:7"},
        {4, nullptr, ""},             {5, "", "9:5:7"},    {9, "", ""},         {256 + 3, "", "09:5:7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        put(3, "old text");
        Element e = bench.element(1, 328).set(1, 1).set(2, c.format).set(3, 3).setOut(1, kHeld);
        // The clock may move to the next second between setting the zone and the call, which would
        // give 09:05:08. The attempt counts when the second is still the same afterwards;
        // otherwise zone and call are repeated.
        for (int attempt = 0; attempt < 5; ++attempt) {
            atNineFiveSeven();
            e.call();
            if (std::time(nullptr) == now)
                break;
        }
        // Uses the zone set for the last attempt, whose local date can differ from the UTC date.
        std::tm local{};
        localtime_r(&now, &local);
        char date[64] = "";
        // The null pattern marks format 4, since standard strftime has no conversion for months
        // and days without padding. There tm_year counts from 1900 and tm_mon from 0, hence the -
        // 100 and + 1.
        if (c.pattern)
            std::strftime(date, sizeof date, c.pattern, &local);
        else // two-digit year, month and day without leading zeros
            std::snprintf(date, sizeof date, "%d-%d-%d", local.tm_year - 100, local.tm_mon + 1, local.tm_mday);
        EXPECT_EQ(e.out(1), 3.0);
        EXPECT_EQ(text(3), std::string(date) + c.time);
    }

    put(3, "old");
    EXPECT_EQ(bench.element(1, 328).set(1, 0).set(2, 0).set(3, 3).setOut(1, kHeld).call().out(1), 0.0);
    EXPECT_EQ(text(3), "old");
}

// Selector 0 takes In1 and anything else In2, after the selector is cut to an integer and its low
// 16 bits: 0.5 and 65536 both select In1. Both numbers must be valid, even the one not selected,
// or Out1 is 0: records 2 and 0 with selector 0 give 0, not 2.
TEST_F(Strings, StringSelectChoosesARecordNumberWithoutCopying)
{
    struct Case {
        double a, b, selector, expected;
    };
    const Case cases[] = {
        {2, 3, 0, 2},     {2, 3, 1, 3},     {2, 3, 7, 3}, {2, 3, 65536, 2}, {2, 3, 0.5, 2},
        {2, 0, 1, 0},     {2, 0, 0, 0},     {0, 3, 0, 0}, {7169, 3, 1, 0},  {65536 + 2, 3, 0, 2},
    };
    snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b << ", " << c.selector);
        EXPECT_EQ(bench.element(1, 330).set(1, c.a).set(2, c.b).set(3, c.selector).setOut(1, kHeld).call().out(1),
                  c.expected);
    }
    EXPECT_EQ(changedRecords(), Records{});
}
