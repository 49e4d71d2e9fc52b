// translateCRErrorToPVError: errors of the cloud database (domain "CRErrorDomain") become
// PVErrorDomain errors with the same code and the cloud error beneath them
// (FKUnderlyingErrorKey); PVErrorDomain and every other domain pass unchanged, and nothing stays
// nothing.
#pragma once

#include "cirrak/CRConstants.h"
#include "fundra/FKError.h"

FKErrorPtr translateCRErrorToPVError(const FKErrorPtr& error);
