// Both windows, the language manager, a fake port with its clock and a box recorder: what the
// window tests share. Build it in init(), delete it in cleanup(). With RealLine the window
// keeps its own serial port and clock (for tests against the simulator).
#pragma once

#include "tests/support/FakePort.h"
#include "tests/support/TestHelpers.h"
#include "localization/uLanguage.h"
#include "ui/main/uMain.h"
#include "ui/terminal/uTerminal.h"

#include <QTimer>

struct TWindowFixture {
    TLanguage Language;
    TBoxRecorder Boxes;
    TfMain* Main;
    TfTerminal* Terminal;
    TFakePort* Port = nullptr;

    enum TLine { FakeLine, RealLine };
    explicit TWindowFixture(TLine Line = FakeLine) {
        Lang = &Language;
        Main = new TfMain;
        Terminal = new TfTerminal;
        JoinWindows(*Main, *Terminal);
        if (Line == RealLine)
            return;
        Port = new TFakePort;
        Main->SetComPort(Port);
        Main->SetClock(Port);
    }
    ~TWindowFixture() {
        delete Terminal;
        delete Main;
        delete Port;
        Lang = nullptr;
    }
    TWindowFixture(const TWindowFixture&) = delete;
    TWindowFixture& operator=(const TWindowFixture&) = delete;

    // Opened, without the poll that opening starts.
    void OpenQuietly() {
        Port->SetOnPortOpen(nullptr);
        Port->Open();
    }
    // Connected, as after two answered polls (the settings shown), with the port's record and
    // the log emptied.
    bool Connect(const QByteArray& Answer = "S[5.1;M1;L01;B9600;P0;N8;S1;T1000;G0]\r\n>") {
        Port->AnswerEachLine(2, Answer);
        Port->Open();
        Port->Settle();
        Poll();
        Port->Written.clear();
        Terminal->RichEdit1->clear();
        return !Main->Repeater().NoReply();
    }
    // One presence poll, run to its end.
    void Poll() {
        Main->TimerTimer(Main->Timer);
        Port->Settle();
    }
    QStringList Log() const { return LogLines(*Terminal); }
};
