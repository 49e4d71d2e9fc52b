#pragma once

#include <string>

namespace vesk::phrasio {

// Removes a directory and everything below it. Symbolic links inside the tree are removed as
// links; what they point to is never touched, so a link out of the tree cannot make the
// deletion reach elsewhere. A link given as `dir` itself is refused. True when the tree is gone.
bool DeleteDirTree(const std::string& dir);

}  // namespace vesk::phrasio
