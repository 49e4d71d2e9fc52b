// translateCRErrorToPVError: errors of the cloud database (domain "CRErrorDomain") become
// PVErrorDomain errors with the same code and the cloud error beneath them
// (FKUnderlyingErrorKey); PVErrorDomain and every other domain pass unchanged, and nothing stays
// nothing.
#pragma once

#include "fundra/FKError.h"

extern const char* const CRErrorDomain;  // "CRErrorDomain", the cloud framework's

FKErrorPtr translateCRErrorToPVError(const FKErrorPtr& error);
