// The station's own files. They are read without ever waiting on them: a FIFO, socket, device or
// folder found where a saved file should be would otherwise hold the reader up for good (a FIFO
// without a writer) or be taken for data; such an entry is named and treated as a missing file.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

namespace station::files {

struct ReadResult {
    std::int64_t bytes = -1; // read from the file's start; -1 when nothing was read
    QString fault;           // why an existing entry was not read; empty when read or when there is none
};

// Reads at most `length` bytes from the start of the regular file at `path` into `into`.
ReadResult readStart(const QString &path, unsigned char *into, std::int64_t length);

// Writes all of data to fd, across short writes and interruptions: 0, or the errno of the failure;
// written, when given, receives how many bytes went in.
int writeAll(int fd, const void *data, std::size_t length, std::size_t *written = nullptr);

// Why a file could not be made or written in folder: error as it is, but EPERM where this user may
// write the folder and statfs shows no room left reads as ENOSPC. fusefat answers a full card so,
// which would read as a missing right.
int whyNotWritten(int error, const QByteArray &folder);

// "a FIFO", "a folder", ...: what an entry of the given stat mode is.
QString kindOf(unsigned mode);

// A file or folder of this user that the station made must stay readable and writable by it (a
// folder searchable too) whatever the umask, as a later start reads it back: the mode that gives it
// so, with group and others as the umask left them; 0 when it needs none, or is another user's.
mode_t withOwnerAccess(const struct stat &made);
// The same for a regular file open at fd.
void keepOwnerAccess(int fd);

} // namespace station::files
