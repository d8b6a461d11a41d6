/*
 * Turns host names into socket addresses through getaddrinfo, on a private thread pool, so the
 * caller's thread does not block on a name server. Start hands one lookup to the pool, and the
 * answer comes back on the object's thread as Finished. A shared TPending record, guarded by its
 * mutex, lets Abandon or a newer Start cut the owner off, so a late answer is dropped. LookUpAll
 * instead blocks for a batch up to a deadline, sharing one result list and one counter with its
 * workers. NumericAddress accepts only written-out addresses and looks nothing up.
 */
#include "link/uNameLookup.h"

#include <QMetaObject>
#include <QThreadPool>
#include <QUrl>

#include <condition_variable>
#include <mutex>
#include <string>

#ifdef Q_OS_WIN
// getaddrinfo needs Winsock started; the connection starts it too.
#include "link/uTcpConnection.h"
#else
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#endif

namespace {

// Never destroyed: a lookup may still wait on a name server when the program ends.
QThreadPool& Pool() {
    // Built once on first use and deliberately leaked. At most 8 lookups run at once, and an idle
    // thread ends after 5 s.
    static QThreadPool* const Threads = [] {
        auto* Created = new QThreadPool;
        Created->setMaxThreadCount(8);
        Created->setExpiryTimeout(5000);
        return Created;
    }();
    return *Threads;
}

// The system's addresses of Host for a TCP port; Code: getaddrinfo's status. Free the list.
addrinfo* AddressInfo(const char* Host, quint16 Port, int Flags, int& Code) {
#ifdef Q_OS_WIN
    StartSockets();
#endif
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    // The service is always the decimal port from std::to_string, for example "0" or "23", so
    // AI_NUMERICSERV spares a lookup of the service name.
    Hints.ai_flags = Flags | AI_NUMERICSERV;
    const std::string Service = std::to_string(Port);
    addrinfo* List = nullptr;
    Code = ::getaddrinfo(Host, Service.c_str(), &Hints, &List);
    // On failure it returns null, so callers free only a list they actually received.
    return Code == 0 ? List : nullptr;
}

std::optional<TNetAddress> AddressOf(const addrinfo& Entry) {
    // Only IPv4 and IPv6 entries are kept. An entry longer than sockaddr_storage would overrun the
    // memcpy below, so it is skipped.
    if ((Entry.ai_family != AF_INET && Entry.ai_family != AF_INET6) ||
        Entry.ai_addrlen > sizeof(sockaddr_storage))
        return std::nullopt;
    TNetAddress Address;
    std::memcpy(&Address.Storage, Entry.ai_addr, Entry.ai_addrlen);
    Address.Size = socklen_t(Entry.ai_addrlen);
    return Address;
}

TLookupResult Resolve(const QByteArray& Host, quint16 Port) {
    TLookupResult Result;
    // An empty host counts as an unknown name without calling the resolver.
    if (Host.isEmpty()) {
        Result.NotFound = true;
        return Result;
    }
    int Code = 0;
    addrinfo* const List = AddressInfo(Host.constData(), Port, 0, Code);
    if (Code != 0) {
        // EAI_NONAME, EAI_FAIL and EAI_NODATA mean the name has no address. EAI_SYSTEM leaves its
        // detail in errno. Any other code is described by gai_strerror.
        if (Code == EAI_NONAME || Code == EAI_FAIL
#ifdef EAI_NODATA
            || Code == EAI_NODATA
#endif
        )
            Result.NotFound = true;
#ifdef EAI_SYSTEM
        else if (Code == EAI_SYSTEM)
            Result.Error = QString::fromLocal8Bit(std::strerror(errno));
#endif
        else
            Result.Error = QString::fromLocal8Bit(::gai_strerror(Code));
        return Result;
    }
    for (const addrinfo* Entry = List; Entry; Entry = Entry->ai_next)
        if (const auto Address = AddressOf(*Entry))
            Result.Addresses << *Address;
    ::freeaddrinfo(List);
    // If every entry was of another family, nothing was kept, and this is reported as NotFound
    // rather than as an error.
    if (Result.Addresses.isEmpty())
        Result.NotFound = true;
    return Result;
}

} // namespace

QString TNetAddress::Text() const {
    char Buffer[INET6_ADDRSTRLEN] = {};
    if (Family() == AF_INET) {
        const auto* V4 = reinterpret_cast<const sockaddr_in*>(&Storage);
        ::inet_ntop(AF_INET, &V4->sin_addr, Buffer, sizeof Buffer);
    } else if (Family() == AF_INET6) {
        const auto* V6 = reinterpret_cast<const sockaddr_in6*>(&Storage);
        if (IN6_IS_ADDR_V4MAPPED(&V6->sin6_addr))
            ::inet_ntop(AF_INET, &V6->sin6_addr.s6_addr[12], Buffer, sizeof Buffer);
        else
            ::inet_ntop(AF_INET6, &V6->sin6_addr, Buffer, sizeof Buffer);
    }
    // For any other family, Buffer stays zeroed and the text is empty.
    return QString::fromLatin1(Buffer);
}

std::optional<TNetAddress> NumericAddress(const QString& Host, quint16 Port) {
    const QByteArray Text = Host.toLatin1();
    if (Text.isEmpty() || Host.size() != Text.size())
        return std::nullopt;
    int Code = 0;
    // AI_NUMERICHOST makes getaddrinfo refuse names, so a name returns none without a lookup. Only
    // the first entry is used.
    addrinfo* const List = AddressInfo(Text.constData(), Port, AI_NUMERICHOST, Code);
    if (!List)
        return std::nullopt;
    const auto Result = AddressOf(*List);
    ::freeaddrinfo(List);
    return Result;
}

struct TNameLookup::TPending {
    std::mutex Lock;
    TNameLookup* Owner = nullptr; // none once abandoned
};

TNameLookup::TNameLookup(QObject* Parent) : QObject(Parent) {}

TNameLookup::~TNameLookup() {
    Abandon();
}

void TNameLookup::Start(const QString& Host, quint16 Port) {
    Abandon();
    // Each Start gets a fresh record. The worker and the queued call hold it by shared_ptr, so it
    // outlives this object.
    auto Pending = std::make_shared<TPending>();
    Pending->Owner = this;
    FPending = Pending;
    // A name in letters beyond ASCII goes to the resolver in its ASCII form.
    const QByteArray Name = QUrl::toAce(Host);
    Pool().start([Pending, Name, Port] {
        const TLookupResult Result = Resolve(Name, Port);
        // Under the lock the owner cannot go: it abandons under it first.
        const std::lock_guard Guard(Pending->Lock);
        // The queued call runs on Owner's thread. Qt discards it if Owner has been destroyed in
        // the meantime.
        if (TNameLookup* const Owner = Pending->Owner)
            QMetaObject::invokeMethod(
                Owner,
                [Owner, Pending, Result] {
                    // A Start or Abandon after this call was queued replaces or clears FPending,
                    // so a stale answer is dropped here. The reset comes before the emit, so a
                    // slot may start the next lookup.
                    if (Owner->FPending != Pending)
                        return;
                    Owner->FPending.reset();
                    emit Owner->Finished(Result);
                },
                Qt::QueuedConnection);
    });
}

void TNameLookup::Abandon() {
    // Nothing is pending: there is no owner to detach.
    if (!FPending)
        return;
    {
        const std::lock_guard Guard(FPending->Lock);
        FPending->Owner = nullptr;
    }
    // Only this object's reference is dropped; a running worker still holds the record.
    FPending.reset();
}

QList<TLookupResult> TNameLookup::LookUpAll(const QStringList& Hosts, int PatienceMs) {
    struct TShared {
        std::mutex Lock;
        std::condition_variable Done;
        QList<TLookupResult> Results;
        qsizetype Waiting = 0;
        bool Late = false; // the asker has gone: what is still queued need not be looked up
    };
    auto Shared = std::make_shared<TShared>();
    // Results are sized in advance so each worker writes only its own index I. A host not answered
    // in time keeps a default result: no addresses, NotFound false and an empty Error.
    Shared->Results.resize(Hosts.size());
    Shared->Waiting = Hosts.size();
    for (qsizetype I = 0; I < Hosts.size(); ++I)
        Pool().start([Shared, I, Name = QUrl::toAce(Hosts[I])] {
            {
                const std::lock_guard Guard(Shared->Lock);
                // Tasks still queued when the caller has given up return without a lookup. A
                // lookup already under way finishes and writes into Shared, which the shared_ptr
                // keeps alive.
                if (Shared->Late)
                    return;
            }
            TLookupResult Result = Resolve(Name, 0);
            const std::lock_guard Guard(Shared->Lock);
            Shared->Results[I] = std::move(Result);
            if (--Shared->Waiting == 0)
                Shared->Done.notify_all();
        });
    std::unique_lock Guard(Shared->Lock);
    // The predicate guards against spurious wake-ups. The wait ends when every host is answered or
    // PatienceMs have passed, whichever comes first.
    Shared->Done.wait_for(Guard, std::chrono::milliseconds(PatienceMs),
                          [&] { return Shared->Waiting == 0; });
    // The lock is still held here, so no worker can write while Results is copied into the return
    // value.
    Shared->Late = true;
    return Shared->Results;
}
