// The window's port over a fake wire (FakeLine.h): the port and its clock in one, for tests of
// the window's link operations.
#pragma once

#include "link/uAfComPort.h"
#include "tests/support/FakeLine.h"

class TFakePort : public TAfComPort, public TFakeWire {
public:
    bool IsOpen() const override { return WireOpen(); }
    void Open() override {
        SetWireOpen(true);
        NotifyPortOpen();
    }
    void Close() override {
        if (!WireOpen())
            return;
        SetWireOpen(false);
        NotifyPortClose();
    }
    // The device goes away, as a pulled adapter.
    void Lose() {
        if (!WireOpen())
            return;
        SetWireOpen(false);
        NotifyLost(QStringLiteral("The connection through the serial port %1 was lost (gone).")
                       .arg(PortName()));
    }
    qint64 InCount() const override { return Waiting(); }
    QByteArray ReadString() override { return Take(); }
    void WriteString(const QByteArray& Text) override {
        if (!WireOpen())
            throw EAfComPortError(QStringLiteral("Write data error [requested: %1, free: 0] - %2 ")
                                      .arg(Text.size())
                                      .arg(objectName()));
        Record(Text);
    }

protected:
    void Landed(qint64 Count) override { NotifyDataRecived(Count); }
};
