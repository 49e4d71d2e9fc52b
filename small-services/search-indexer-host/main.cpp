// glimorad: hosts the on-device search indexer for the life of the process.
#include <cstdlib>

#include "GLXIndexer.h"

namespace {
std::shared_ptr<GLXIndexer> gIndexer;  // for the life of the process
}

int main() {
    gIndexer = GLXIndexer::make();
    if (!gIndexer) return EXIT_FAILURE;
    dispatch_main();
}
