// Testing face of the per-user directory suffix: forgets the suffix, so the next test starts with
// none set. TMPDIR is the environment's: the device root's testing face puts it back.
#pragma once

void _reset_user_dir_suffix();
