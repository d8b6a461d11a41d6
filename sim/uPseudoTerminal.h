// The simulator's end of the line: a pseudo-terminal pair whose slave the tool opens.
#pragma once

#include "sim/uOptions.h"

#include <optional>
#include <string>

class TPseudoTerminal {
public:
    TPseudoTerminal() = default;
    TPseudoTerminal(const TPseudoTerminal&) = delete;
    TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;
    ~TPseudoTerminal() { Close(); }

    // A new pair: the master non-blocking, the slave raw and kept open here as well.
    bool Open(std::string& Error);
    void Close();

    bool IsOpen() const { return MasterFd >= 0; }
    int Master() const { return MasterFd; }
    const std::string& SlavePath() const { return Path; }

    // What the slave side is set to now, by us or by whoever opened it last (on Linux the
    // master reads the slave's settings).
    std::optional<TLineSettings> LineSettings(std::string& Error) const;
    // Whether parity and data bits set on the slave stay there.
    bool KeepsFraming() const { return FramingKept; }

private:
    int MasterFd = -1;
    int SlaveFd = -1;
    std::string Path;
    bool FramingKept = false;
};

// Points the symlink Link at Target, replacing an older symlink (never anything else).
bool PointLink(const std::string& Link, const std::string& Target, std::string& Error);
// Removes Link if it still points at Target.
void RemoveLink(const std::string& Link, const std::string& Target);
