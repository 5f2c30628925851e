// The area persistence worker of one node: carries save requests and retained regions into files.
#pragma once

#include "lebytes.h"
#include "pelmora.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class Thornel : public QObject {
    Q_OBJECT
public:
    // Asked before anything is written into the node's folder: empty while it may be written;
    // otherwise why not, which each file left unsaved then reports.
    using FolderGuard = std::function<QString()>;

    // programDir: where "VamData" lives; empty means the application directory.
    explicit Thornel(unsigned int nodeNo, QObject *parent = nullptr, const QString &programDir = QString(),
                     FolderGuard guard = FolderGuard());
    ~Thornel() override;

    static std::int64_t getSystemTime();

    // One pass: take the save requests, write the requested area images, update the retained files.
    void pass();
    // Clears running and wakes the wait between passes; Kernel then makes one final pass and returns.
    void stop();

    // Full paths of the files; the places below the program directory are in programpaths.h.
    QString areaImagePath(unsigned area) const;
    QString retainedPath(unsigned area) const;

    Pelmora *shmView;
    std::uint16_t startedCopy = 0;
    std::uint32_t nodeNo;
    std::atomic<bool> running{true};
    unsigned char *areaCopy[station::kAreaCount];

    static constexpr int kPassMs = 9999;

public slots:
    void Kernel();

private:
    void readStartedMark();
    bool writeAreaImage(unsigned area);
    void updateRetained(unsigned index);
    // Without "VamData" nothing is saved, and nothing said (Absent); Refused comes with its reason.
    enum class Folder { Absent, Ready, Refused };
    // Whether the node's folder can take files in this pass; found once per pass.
    Folder nodeFolder(QString *fault);
    // The same, asked now; the first answer that lets the folder be written removes the leftovers.
    Folder mayWrite(QString *fault);
    void removeLeftovers() const;
    // Logs a failure of the file at place once, and its first success after failures.
    static void report(QString &lastFault, const QString &place, const QString &fault);

    QString programDir_;
    FolderGuard guard_;
    bool leftoversLeft_ = true;
    bool folderKnown_ = false;
    Folder folder_ = Folder::Absent;
    QString folderFault_;
    // Per file: the failure last reported, empty while it saves.
    QString imageFault_[station::kAreaCount];
    QString retainedFault_[station::kRetainedCount];
    // Requests taken but not yet written; a failed write is retried in the next pass.
    bool pending_[station::kAreaCount] = {};
    std::mutex waitMutex_;
    std::condition_variable wake_;
};
