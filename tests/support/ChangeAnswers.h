// The answers a repeater may give to a change of parity to odd (P1), and what the user is to be
// told of each: the table that the repeater link, the window and kv720-cli are all held to.
// "%app" in a box stands for the program's name, the caption of the port's own reports.
#pragma once

#include "tests/support/FakeLine.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>
#include <utility>

struct TChangeAnswer {
    const char* Name;
    QList<QPair<qint64, QByteArray>> Pieces; // the answer, ms after the command
    bool Held;                               // the polls after it read P1
    qint64 LostAt = -1;                      // the line goes away then, ms after the command
    // What becomes of it: a verdict of TChangeResult (none: the line was lost first) ...
    int Verdict;
    // ... the window's boxes ("caption|text") and its red log lines ...
    QStringList Boxes;
    int RedLines;
    // ... and kv720-cli's exit status and lines that its output or messages hold.
    int Exit;
    QStringList Cli;
};

inline QByteArray SettingsWithParity(int Parity) {
    return "S[5.1;M1;L01;B9600;P" + QByteArray::number(Parity) + ";N8;S1;T1000;G0]\r\n>";
}

inline QList<TChangeAnswer> ChangeAnswers() {
    // Reports that come every 3 ms while the change waits, its "Ok" among them.
    QList<QPair<qint64, QByteArray>> Flood;
    for (int Report = 0; Report < 30; ++Report)
        Flood.append({1 + 3 * Report, "E[9] x\r\n>"});
    Flood.append({60, "Ok\r\n>"});
    const QString NoAnswerBox =
        "Chyba komunikace|Zařízení KV720 neodpovídá. Změna nastavení nebyla potvrzena, "
        "zkontrolujte připojení konfigurační linky!";
    enum { Held = 0, Refused = 1, Unanswered = 3, Lost = -1 };
    return {
        {"Ok", {{2, "Ok\r\n>"}}, true, -1, Held, {}, 0, 0, {"Parity 0 -> 1"}},
        {"a report, the value held",
         {{2, "E[9] x\r\n>"}},
         true,
         -1,
         Held,
         {},
         1,
         0,
         {"fake: an error report came while Parity=1 (P1) waited for its answer (\"E[9] x\"), "
          "but the repeater reads Parity 1 as sent",
          "Parity 0 -> 1"}},
        {"a report, the value not held",
         {{2, "E[5] Bad value\r\n>"}},
         false,
         -1,
         Refused,
         {"Chyba!|Parita = Lichá (P1): Bad value"},
         1,
         1,
         {"fake: the repeater refused Parity=1 (P1): \"E[5] Bad value\"; it reads Parity 0"}},
        {"30 reports in the answer window, held",
         Flood,
         true,
         -1,
         Held,
         {},
         30,
         0,
         {"Parity 0 -> 1"}},
        {"30 reports in the answer window, not held",
         Flood,
         false,
         -1,
         Refused,
         {"Chyba!|Parita = Lichá (P1): x"},
         30,
         1,
         {"fake: the repeater refused Parity=1 (P1): \"E[9] x\"; it reads Parity 0"}},
        {"no answer",
         {},
         false,
         -1,
         Unanswered,
         {NoAnswerBox},
         0,
         3,
         {"fake: no answer to Parity=1 (P1) within 100 ms, nor in 500 ms more (is the repeater "
          "powered, connected to this port, its Config switch On?)",
          "Parity ?  (1 sent, no usable answer)"}},
        {"the port lost mid-answer",
         {{2, "Ok"}},
         false,
         5,
         Lost,
         {"%app|The connection through the serial port fake was lost (gone)."},
         0,
         3,
         {"fake: the connection was lost (gone)",
          "fake: sent without a usable answer: Parity=1 (P1)"}},
    };
}

// One row of a data-driven test per answer, its index in ChangeAnswers() as "row".
inline void AddChangeAnswerRows() {
    QTest::addColumn<int>("row");
    const auto Rows = ChangeAnswers();
    for (int Row = 0; Row < Rows.size(); ++Row)
        QTest::newRow(Rows[Row].Name) << Row;
}

// The repeater behind Wire: polls read the parity (odd once the change came, when it holds),
// the change gets the case's answer, and Lose runs when the case loses the line.
inline void PlayRepeater(TFakeWire& Wire, const TChangeAnswer& Case, std::function<void()> Lose) {
    auto Changed = std::make_shared<bool>(false);
    Wire.OnWrite = [&Wire, Case, Changed, Lose](const QByteArray& Text) {
        if (Text == "\rC\r") {
            Wire.Arrive(Wire.Clock + 2, SettingsWithParity(*Changed && Case.Held ? 1 : 0));
            return;
        }
        if (Text != "P1\r")
            return;
        *Changed = true;
        for (const auto& [After, Bytes] : Case.Pieces)
            Wire.Arrive(Wire.Clock + After, Bytes);
        if (Case.LostAt >= 0)
            Wire.Happen(Wire.Clock + Case.LostAt, Lose);
    };
}
