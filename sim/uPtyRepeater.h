// One simulated repeater on its pseudo-terminal: its settings, faults, reader and sender. The
// loop that waits for all of them is the simulator's; this only says what it wants.
#pragma once

#include "sim/uOptions.h"
#include "sim/uPseudoTerminal.h"
#include "sim/uRepeater.h"
#include "sim/uSender.h"

#include <optional>
#include <random>
#include <string>

class TPtyRepeater {
public:
    // Name begins each of its log lines ("" alone, "r12 " among several); Link may be empty.
    TPtyRepeater(const TOptions& Options, std::string Link, std::string Name,
                 TClock::duration Slack, std::mt19937& Random);
    TPtyRepeater(const TPtyRepeater&) = delete;
    TPtyRepeater& operator=(const TPtyRepeater&) = delete;
    ~TPtyRepeater();

    // The pseudo-terminal and the link; false (logged) when either failed.
    bool Open();
    const std::string& Device() const { return Line.SlavePath(); }
    bool KeepsFraming() const { return Line.KeepsFraming(); }

    // Writes what is due by Now.
    void Tick(TClock::time_point Now);
    // When it next wants to write; nothing while it waits for input or for room.
    std::optional<TClock::time_point> WakeAt();
    // What to wait for on Fd(); 0: nothing.
    short Events() const;
    int Fd() const { return Line.Master(); }
    // Changes when the pseudo-terminal is replaced, which makes a wake-up about the old one stale.
    unsigned Generation() const { return LineGeneration; }
    void Receive(TClock::time_point Now);

    // A fault command for this repeater (not help or quit); false when a hangup could not open
    // a new terminal.
    bool Apply(const TFaultCommand& Command, TClock::time_point Now);

private:
    void Log(const std::string& Text) const;
    bool Reopen();
    bool LineHeard();
    void Quiet(TClock::time_point Now);
    std::string Garbage();

    std::string Link;
    std::string LinkTarget;
    std::string Name;
    TFaults Faults;
    std::optional<TLineSettings> WantLine; // empty: any
    TRepeater Repeater;
    TLineReader Reader;
    TSender Sender;
    TPseudoTerminal Line;
    std::mt19937& Random;
    unsigned long Noise = 0;
    std::optional<TClock::time_point> QuietUntil;
    std::optional<TClock::time_point> NextReport; // while the error flood is on
    unsigned LineGeneration = 0;
    bool Full = false; // the terminal took no more at the last try
};
