// A pseudo-terminal that the test holds, as another program would: every byte written to its
// other side is there to be read.
#pragma once

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

struct TPty {
    int Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    QString Name;
    TPty() {
        if (Master >= 0 && ::grantpt(Master) == 0 && ::unlockpt(Master) == 0)
            Name = QString::fromLocal8Bit(::ptsname(Master));
    }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;
    ~TPty() {
        if (Master >= 0)
            ::close(Master);
    }
    QByteArray Written() {
        QByteArray All;
        char Buffer[256];
        for (ssize_t Got; (Got = ::read(Master, Buffer, sizeof Buffer)) > 0;)
            All.append(Buffer, Got);
        return All;
    }
};
