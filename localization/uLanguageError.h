#pragma once

#include "controls/uErrorReport.h"

// A language file that cannot be read or applied.
class ELanguageError : public EKV720Error {
public:
    using EKV720Error::EKV720Error;
};
