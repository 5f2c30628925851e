#include "block.h"
#include "cmysql.h"
#include "dbsettings.h"

#include <mutex>

namespace {
Cmysql mysql;
// The one connection is shared by the engines of every node: one call at a time.
std::mutex mysqlMutex;

// The text of StringRecord r (integer part of the input), or empty when r names no record.
QString nameText(blk::Block &b, double in)
{
    const std::int32_t r = blk::toInt(in);
    const unsigned char *record = r >= 1 ? b.point(station::StringTable, static_cast<std::uint64_t>(r),
                                                   station::kStringRecordSize)
                                         : nullptr;
    if (!record)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char *>(record + 1), record[0]);
}
} // namespace

// Reads one number from a table of a MySQL server in every call while the command is 1;
// the rising edge of the command connects, the falling edge disconnects.
VAM_BLOCK(ReadDatabaseValue)
{
    std::lock_guard<std::mutex> lock(mysqlMutex);
    const std::int32_t cmd = blk::toInt(b.In(1));
    const std::int32_t prev = blk::toInt(b.State(1));
    if (cmd == 1) {
        const QString database = nameText(b, b.In(2));
        const QString table = nameText(b, b.In(3));
        const QString keyColumn = nameText(b, b.In(4));
        const QString valueColumn = nameText(b, b.In(6));
        if (prev == 0) {
            const DbSettings s = dbSettingsFromEnvironment();
            mysql.link(s.host, s.port, database, s.user, s.password);
        }
        int state = mysql.db_state();
        const std::int32_t key = blk::toInt(b.In(5));
        if (!(state & Cmysql::notConnected) && !table.isEmpty() && !keyColumn.isEmpty() && key > 0 &&
            !valueColumn.isEmpty()) {
            b.Out(1) = mysql.getvalue(table, keyColumn, key, valueColumn);
            state = mysql.db_state();
        }
        b.Out(2) = state;
    }
    if (cmd == 0 && prev == 1)
        mysql.dislink();
    b.State(1) = b.In(1);
}
