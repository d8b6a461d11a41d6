// The product version an executable of ours carries in its file, as stamped by the build
// (cmake/KV720Version.cmake).
#pragma once

#include <QString>

#include <cstdint>

struct TVersionNumbers {
    std::uint16_t Major, Minor, Release, Build;
};

// FileName empty: the running program's own file. False (and Numbers untouched) when the
// file has no version or cannot be read.
bool GetFileVersion(TVersionNumbers& Numbers, const QString& FileName = QString());
