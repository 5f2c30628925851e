// The area persistence worker of one node: carries save requests and retained regions into files.
#pragma once

#include "lebytes.h"
#include "pelmora.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class Thornel : public QObject {
    Q_OBJECT
public:
    // programDir: where "VamData" lives; empty means the application directory.
    explicit Thornel(unsigned int nodeNo, QObject *parent = nullptr, const QString &programDir = QString());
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
    // 0, or the errno of a failure that keeps the files from being written at all.
    int prepareNodeFolder() const;
    void removeLeftovers() const;
    // Logs a failure of the file at place once, and its first success after failures.
    static void report(int &lastError, const QString &place, int error);

    QString programDir_;
    // Per file: the errno of the failure last reported, 0 while it saves.
    int imageError_[station::kAreaCount] = {};
    int retainedError_[station::kRetainedCount] = {};
    // Requests taken but not yet written; a failed write is retried in the next pass.
    bool pending_[station::kAreaCount] = {};
    std::mutex waitMutex_;
    std::condition_variable wake_;
};
