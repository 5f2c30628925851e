/*
 * Lays element records by hand in an engine's ElementTable, runs them through the engine's call
 * path and reads the results back as doubles. BlockBench zeroes and chains the records. The
 * Element it returns holds only a bench pointer and a head number, so setters and getters walk the
 * chain and touch the engine's own memory. The type word of a record decides how a value is stored
 * and read, which is why pin kinds have to be set before values.
 */
#include "blockbench.h"

#include <cassert>
#include <stdexcept>
#include <string>

using namespace station;

namespace {
struct Pin {
    int r;     // record index from 0
    int which; // field index inside the record
};
// Pins count from 1, six inputs to a record: input 8 gives (8 - 1) / 6 = 1 and (8 - 1) % 6 = 1,
// the second input of the second record.
Pin inputPin(int k) { return {(k - 1) / 6, (k - 1) % 6}; }
// Outputs, forced values and states share this split, two to a record: number 3 is field 0 of
// record index 1.
Pin pairPin(int j) { return {(j - 1) / 2, (j - 1) % 2}; }

void setBit(unsigned char *record, unsigned bit, bool on)
{
    // The word is read, changed in one bit and written back, so the other pins described by it
    // keep their form.
    std::uint16_t word = le::u16(record + rec::typeWord);
    word = static_cast<std::uint16_t>(on ? (word | (1u << bit)) : (word & ~(1u << bit)));
    le::putU16(record + rec::typeWord, word);
}

// Stores v into a 4-byte output-like field in the form the type word gives it.
void storeAs(unsigned char *field, double v, bool numeric, bool integer)
{
    // A boolean takes the whole 4 bytes as 0 or 1 and is judged after the conversion to int32, so
    // a value that converts to 0 is stored as false. The integer flag has no effect when numeric
    // is off.
    if (!numeric)
        le::putI32(field, conv::toInt32(v) != 0 ? 1 : 0);
    else if (integer)
        le::putI32(field, conv::toInt32(v));
    else
        le::putF32(field, conv::toFloat(v));
}

// Booleans go through the int32 branch, so a stored 1 reads back as 1.0; only numeric without
// integer is read as float32.
double readAs(const unsigned char *field, bool numeric, bool integer)
{
    return (numeric && !integer) ? static_cast<double>(le::f32(field)) : static_cast<double>(le::i32(field));
}
} // namespace

BlockBench::BlockBench() : owned_(std::make_unique<EngineCore>()), engine_(owned_.get()) {}
// owned_ stays null here, so destroying the bench leaves a borrowed engine alone.
BlockBench::BlockBench(EngineCore &engine) : engine_(&engine) {}
BlockBench::~BlockBench() = default;

bool BlockBench::load(unsigned funcNo)
{
    return engine_->loadPlugin(funcNo, QStringLiteral(STATION_DIR));
}

Element BlockBench::element(unsigned headRecord, unsigned funcNo, unsigned records)
{
    // The last test is needed: with headRecord 1 and records 0 the sum is 0 and passes the range
    // test.
    if (headRecord < 1 || headRecord + records - 1 > kElementCount || records < 1)
        throw std::out_of_range("element records");
    for (unsigned i = 0; i < records; ++i) {
        unsigned char *r = engine_->elementTable() + (headRecord - 1 + i) * rec::size;
        // Zeroing also clears status, states and the link mask, so the inputs start as constants
        // of 0.
        std::memset(r, 0, rec::size);
        le::putU16(r + rec::funcNo, static_cast<std::uint16_t>(i == 0 ? funcNo : 0));
        le::putU16(r + rec::contFlag, i == 0 ? 0 : 1);
        // Record numbers count from 1, which leaves 0 free to end the chain: head 5 with three
        // records stores 6, 7 and 0.
        le::putU16(r + rec::nextRec, static_cast<std::uint16_t>(i + 1 < records ? headRecord + i + 1 : 0));
        le::putU16(r + rec::typeWord, 0x00ff); // every pin float32
    }
    return Element(*this, headRecord);
}

double BlockBench::real(unsigned a, unsigned p) const { return le::f32(engine_->area(a) + (p - 1) * 4); }
void BlockBench::setReal(unsigned a, unsigned p, double v) { le::putF32(engine_->area(a) + (p - 1) * 4, conv::toFloat(v)); }
std::int32_t BlockBench::integer(unsigned a, unsigned p) const { return le::i32(engine_->area(a) + (p - 1) * 4); }
void BlockBench::setInteger(unsigned a, unsigned p, std::int32_t v) { le::putI32(engine_->area(a) + (p - 1) * 4, v); }
std::uint8_t BlockBench::byte(unsigned a, unsigned p) const { return engine_->area(a)[p - 1]; }
void BlockBench::setByte(unsigned a, unsigned p, std::uint8_t v) { engine_->area(a)[p - 1] = v; }

unsigned char *Element::record(int r) const
{
    unsigned char *record = bench_->engine().elementTable() + (head_ - 1) * rec::size;
    // Follows the stored nextRec links instead of assuming neighbouring records. r = 1 takes no
    // step, r = 3 takes two; a chain that ends early or points past the table throws before any
    // address is formed from it.
    for (int i = 1; i < r; ++i) {
        const std::uint16_t next = le::u16(record + rec::nextRec);
        if (next == 0 || next > kElementCount)
            throw std::out_of_range("record " + std::to_string(r) + " of element " + std::to_string(head_));
        record = bench_->engine().elementTable() + (next - 1) * rec::size;
    }
    return record;
}

std::uint32_t Element::linkOffset(int j) const
{
    const Pin pin = pairPin(j);
    const unsigned char *r = record(pin.r + 1);
    // The offset counts from the start of ElementTable, not from the element's head, so it already
    // includes the record's position.
    const auto offset = static_cast<std::uint32_t>(r - bench_->engine().elementTable());
    return offset + (pin.which == 0 ? rec::output1 : rec::output2);
}

Element &Element::input(int k, Kind kind)
{
    const Pin pin = inputPin(k);
    unsigned char *r = record(pin.r + 1);
    // Bool clears both bits, Int sets both, Real sets only the numeric one. A value already in the
    // field is not converted, so changing the kind afterwards makes the old bytes read
    // differently.
    setBit(r, typebit::inputNumeric + pin.which, kind != Kind::Bool);
    setBit(r, typebit::inputInteger + pin.which, kind == Kind::Int);
    return *this;
}

Element &Element::inputs(std::initializer_list<int> ks, Kind kind)
{
    for (int k : ks)
        input(k, kind);
    return *this;
}

Element &Element::output(int j, Kind kind)
{
    const Pin pin = pairPin(j);
    unsigned char *r = record(pin.r + 1);
    setBit(r, typebit::output1Numeric + pin.which, kind != Kind::Bool);
    setBit(r, typebit::output1Integer + pin.which, kind == Kind::Int);
    return *this;
}

Element &Element::params(unsigned pointNo, unsigned programNo, unsigned taskNo)
{
    unsigned char *r = record();
    // These three numbers go into the head record only; continuation records keep their zeros.
    le::putU16(r + rec::pointNo, static_cast<std::uint16_t>(pointNo));
    le::putU16(r + rec::programNo, static_cast<std::uint16_t>(programNo));
    le::putU16(r + rec::taskNo, static_cast<std::uint16_t>(taskNo));
    return *this;
}

Element &Element::set(int k, double value)
{
    const Pin pin = inputPin(k);
    unsigned char *r = record(pin.r + 1);
    const std::uint16_t type = le::u16(r + rec::typeWord);
    const bool numeric = (type >> (typebit::inputNumeric + pin.which)) & 1u;
    const bool integer = (type >> (typebit::inputInteger + pin.which)) & 1u;
    // Clearing the pin's mask bit turns a linked input back into a constant; otherwise the value
    // stored next would stand as an offset.
    le::putU16(r + rec::linkMask, static_cast<std::uint16_t>(le::u16(r + rec::linkMask) & ~(1u << pin.which)));
    storeAs(r + rec::input + 4 * pin.which, value, numeric, integer);
    return *this;
}

Element &Element::linkRaw(int k, std::uint32_t offset)
{
    const Pin pin = inputPin(k);
    unsigned char *r = record(pin.r + 1);
    // The same 4 bytes hold either a constant or an offset, and this bit tells which. Input 8 sets
    // bit 1 in the second record's own mask.
    le::putU16(r + rec::linkMask, static_cast<std::uint16_t>(le::u16(r + rec::linkMask) | (1u << pin.which)));
    le::putU32(r + rec::input + 4 * pin.which, offset);
    return *this;
}

Element &Element::link(int k, const Element &source, int j)
{
    // The source's chain is walked now and only the resulting offset is kept, with neither the
    // source's kind nor its element number.
    return linkRaw(k, source.linkOffset(j));
}

namespace {
// Pointers into the live record, with the form flags as they stood when it was built. The forced
// value has no flags of its own and shares those of the output.
struct OutField {
    unsigned char *value;
    unsigned char *force;
    bool numeric;
    bool integer;
};
OutField outField(const Element &e, int j)
{
    const Pin pin = pairPin(j);
    unsigned char *r = e.record(pin.r + 1);
    const std::uint16_t type = le::u16(r + rec::typeWord);
    return {r + (pin.which == 0 ? rec::output1 : rec::output2),
            r + (pin.which == 0 ? rec::forceValue1 : rec::forceValue2),
            static_cast<bool>((type >> (typebit::output1Numeric + pin.which)) & 1u),
            static_cast<bool>((type >> (typebit::output1Integer + pin.which)) & 1u)};
}
} // namespace

Element &Element::setOut(int j, double value)
{
    const OutField f = outField(*this, j);
    storeAs(f.value, value, f.numeric, f.integer);
    return *this;
}

Element &Element::setForce(int j, double value)
{
    // Only the value field is written; no flag or status bit of the record changes with it.
    const OutField f = outField(*this, j);
    storeAs(f.force, value, f.numeric, f.integer);
    return *this;
}

Element &Element::setState(int s, double value)
{
    const Pin pin = pairPin(s);
    // States are float32 whatever the type word says, so no kind has to be set for them.
    le::putF32(record(pin.r + 1) + (pin.which == 0 ? rec::stateA : rec::stateB), conv::toFloat(value));
    return *this;
}

Element &Element::setStatus(std::uint16_t word, int r)
{
    le::putU16(record(r) + rec::status, word);
    return *this;
}

Element &Element::call(std::uint16_t dt)
{
    // A new descriptor is made for each call and ends with it, so its fields carry nothing over to
    // the next one.
    ScratchDescriptor scratch{nullptr, 0, 10240};
    bench_->engine().XA_K1(record(), dt, &scratch);
    return *this;
}

Element &Element::run(int n, std::uint16_t dt)
{
    // dt is handed to each call in full: run(10, 100) passes 100 ms ten times, 1000 ms in total.
    // With n of 0 or less nothing is called.
    for (int i = 0; i < n; ++i)
        call(dt);
    return *this;
}

double Element::out(int j) const
{
    const OutField f = outField(*this, j);
    return readAs(f.value, f.numeric, f.integer);
}

double Element::force(int j) const
{
    const OutField f = outField(*this, j);
    return readAs(f.force, f.numeric, f.integer);
}

double Element::state(int s) const
{
    const Pin pin = pairPin(s);
    return le::f32(record(pin.r + 1) + (pin.which == 0 ? rec::stateA : rec::stateB));
}

std::uint16_t Element::status(int r) const
{
    return le::u16(record(r) + rec::status);
}
