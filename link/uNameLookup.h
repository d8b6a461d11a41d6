// Host names to addresses for the network line and kv720-cli, on the system's own resolver
// (getaddrinfo) in worker threads of our own: nothing of it is loaded or started before the
// first network port is named.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

// One address with its port, as connect() takes it.
struct TNetAddress {
    sockaddr_storage Storage{};
    socklen_t Size = 0;

    int Family() const { return Storage.ss_family; }
    // The address without its port; an IPv4 address in IPv6 clothes as the IPv4 address.
    QString Text() const;
};

// Host as an IPv4 or IPv6 address written out, or none for a name to be looked up.
std::optional<TNetAddress> NumericAddress(const QString& Host, quint16 Port);

struct TLookupResult {
    QList<TNetAddress> Addresses; // IPv4 and IPv6 as the resolver orders them
    bool NotFound = false;        // the name is not known (no address, or no such name)
    QString Error;                // any other failure, for the user; empty with addresses
};

// Looks up one name at a time; the answer comes from the event loop as Finished. A lookup
// still running when the object goes (or starts another) is left to end on its own, unheard.
class TNameLookup : public QObject {
    Q_OBJECT

public:
    explicit TNameLookup(QObject* Parent = nullptr);
    ~TNameLookup() override;

    void Start(const QString& Host, quint16 Port);
    void Abandon();

    // Blocks until every name is answered or PatienceMs have passed; a name not answered by
    // then has an empty result.
    static QList<TLookupResult> LookUpAll(const QStringList& Hosts, int PatienceMs);

signals:
    void Finished(const TLookupResult& Result);

private:
    struct TPending;
    std::shared_ptr<TPending> FPending;
};
