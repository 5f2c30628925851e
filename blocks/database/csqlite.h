// A local store of tagged values with a time stamp, in the table "Record" of an SQLite file
// below the program directory. Part of the database plug-in's exported interface.
#pragma once

#include <QSqlDatabase>
#include <QString>

class Csqlite {
public:
    // The program directory is the application directory.
    Csqlite();
    explicit Csqlite(const QString &programDir);

    bool insert(const QString &s_tag, const QString &s_var, const QString &v_tag, float v_var);
    int getvalue() const { return value; }

private:
    QSqlDatabase db;
    qint32 value;
};
