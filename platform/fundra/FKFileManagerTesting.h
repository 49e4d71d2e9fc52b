// Testing face of the file manager: forgets the per-user directory suffix, so a test that set one
// leaves the next test the process's plain user directories.
#pragma once

void FKResetUserDirectorySuffix();
