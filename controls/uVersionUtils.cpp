/*
 * Reads a file's four version numbers, or the running program's when no name is given. On Windows
 * they come from the product version in the file's fixed version resource. Elsewhere the file's
 * bytes are searched for a stamp: a magic byte run followed by five little-endian 16-bit words,
 * which are the four numbers and a check word. The file is mapped when possible and read whole
 * otherwise.
 */
#include "controls/uVersionUtils.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winver.h>

#include <QDir>

#include <string>
#include <vector>
#else
#include <QByteArray>
#include <QByteArrayView>
#include <QFile>

#include <array>
#include <cstddef>
#endif

namespace {
QString FileOrSelf(const QString& FileName) {
    // An empty name means the running executable.
    return FileName.isEmpty() ? QCoreApplication::applicationFilePath() : FileName;
}
} // namespace

#ifdef Q_OS_WIN

bool GetFileVersion(TVersionNumbers& Numbers, const QString& FileName) {
    const std::wstring Path = QDir::toNativeSeparators(FileOrSelf(FileName)).toStdWString();
    DWORD Unused = 0;
    const DWORD Size = GetFileVersionInfoSizeW(Path.c_str(), &Unused);
    if (Size == 0)
        return false;
    std::vector<unsigned char> Block(Size);
    if (!GetFileVersionInfoW(Path.c_str(), 0, Size, Block.data()))
        return false;
    void* Value = nullptr;
    UINT Length = 0;
    // The root block must be at least a VS_FIXEDFILEINFO in size, or the fields read below would
    // lie outside it.
    if (!VerQueryValueW(Block.data(), L"\\", &Value, &Length) || !Value ||
        Length < sizeof(VS_FIXEDFILEINFO))
        return false;
    const auto* Info = static_cast<const VS_FIXEDFILEINFO*>(Value);
    if (Info->dwSignature != VS_FFI_SIGNATURE)
        return false;
    // The product version is taken, not the file version.
    Numbers.Major = HIWORD(Info->dwProductVersionMS);
    Numbers.Minor = LOWORD(Info->dwProductVersionMS);
    Numbers.Release = HIWORD(Info->dwProductVersionLS);
    Numbers.Build = LOWORD(Info->dwProductVersionLS);
    return true;
}

#else

namespace {

constexpr std::size_t MagicSize = 16;
constexpr std::size_t StampSize = MagicSize + 5 * 2;

// The magic masked with MagicMask: were it here in plain, every program linking this library
// would seem to carry a stamp.
constexpr std::array<unsigned char, MagicSize> MaskedMagic = {
    0x11, 0x0C, 0x6D, 0x68, 0x6A, 0x77, 0x0C, 0x1F, 0x08, 0x09, 0x13, 0x15, 0x14, 0x5A, 0xFD, 0x67};
// Volatile so that the compiler cannot fold the unmasking into a plain copy.
volatile unsigned char MagicMask = 0x5A;

QByteArray Magic() {
    // The volatile mask is read once per call, and each byte is XORed with it when the search
    // starts.
    const unsigned char Mask = MagicMask;
    QByteArray Result(qsizetype(MagicSize), Qt::Uninitialized);
    for (std::size_t Index = 0; Index < MagicSize; ++Index)
        Result[Index] = static_cast<char>(MaskedMagic[Index] ^ Mask);
    return Result;
}

std::uint16_t WordAt(QByteArrayView Data, qsizetype Offset) {
    // Little-endian: the bytes 0x34 and 0x12 give 0x1234.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(Data[Offset]) |
                                      static_cast<unsigned char>(Data[Offset + 1]) << 8);
}

bool FindStamp(QByteArrayView Data, TVersionNumbers& Numbers) {
    const QByteArray Needle = Magic();
    // The search resumes one byte past each match, so a match whose check word fails does not end
    // it.
    for (qsizetype At = Data.indexOf(Needle); At >= 0; At = Data.indexOf(Needle, At + 1)) {
        // Any later match would lie even closer to the end, so none can hold a whole stamp.
        if (Data.size() - At < qsizetype(StampSize))
            return false;
        const qsizetype Words = At + qsizetype(MagicSize);
        const TVersionNumbers Found{WordAt(Data, Words), WordAt(Data, Words + 2),
                                    WordAt(Data, Words + 4), WordAt(Data, Words + 6)};
        // The check word is the bitwise NOT of the four numbers XORed together: 1, 2, 0 and 0 give
        // 3, and the check is 0xFFFC.
        const auto Check =
            static_cast<std::uint16_t>(~(Found.Major ^ Found.Minor ^ Found.Release ^ Found.Build));
        if (WordAt(Data, Words + 8) == Check) {
            Numbers = Found;
            return true;
        }
    }
    return false;
}

} // namespace

bool GetFileVersion(TVersionNumbers& Numbers, const QString& FileName) {
    QFile File(FileOrSelf(FileName));
    if (!File.open(QIODevice::ReadOnly))
        return false;
    const qint64 Size = File.size();
    if (Size > 0) {
        // The file is unmapped before returning, so the view into it is used only inside
        // FindStamp.
        if (uchar* Mapped = File.map(0, Size)) {
            const bool Found = FindStamp(
                QByteArrayView(reinterpret_cast<const char*>(Mapped), qsizetype(Size)), Numbers);
            File.unmap(Mapped);
            return Found;
        }
    }
    // Not every file can be mapped (pipes, some file systems): read it instead.
    return FindStamp(File.readAll(), Numbers);
}

#endif
