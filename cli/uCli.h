// One run of kv720-cli: the ports named, each with its own run on the one event loop, and what
// they got printed in the order the ports were given. The run ends the event loop with its exit
// status: the highest of the ports' (0 < 1 < 3), 2 for a usage or profile error found before
// anything was sent, 128 + the signal that stopped it.
#pragma once

#include "cli/uOptions.h"
#include "cli/uPortRun.h"

#include <QObject>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <vector>

class TCli : public QObject {
    Q_OBJECT

public:
    explicit TCli(TCliOptions Options, QObject* Parent = nullptr);
    ~TCli() override;

    // Call with the event loop running.
    void Start();

private:
    bool Prepare();
    bool ReadPorts();
    bool ReadProfile(const QString& File);
    bool PrepareSave();
    void PortFinished(const TPortRun& Run);
    void PrintFinished();
    void Stop(int Signal);
    void End();

    QString Block(const TPortRun& Run) const;
    QString JsonLine(const TPortOutcome& Outcome) const;
    void ShowProgress();
    void ClearProgress();
    void Write(std::FILE* Stream, const QString& Text);
    void Usage(const QString& Message);

    TCliOptions FOptions;
    QStringList FPorts;
    QList<TChange> FChanges;
    QStringList FSaveTo; // a file a port for save; empty: standard output
    std::vector<std::unique_ptr<TPortRun>> FRuns;
    // One port prints as it goes; many print a block each, in order, once done.
    bool FMany = false;
    // Per port: what it printed, held back until the ports before it are done.
    std::vector<QString> FOut;
    std::vector<QString> FErr;
    std::size_t FPrinted = 0;
    std::size_t FDone = 0; // ports done, and of them failed
    std::size_t FFailed = 0;
    int FSignal = 0;
    bool FEnded = false;
    bool FProgress = false;
    bool FProgressShown = false;
    QString FWriteError;
};
