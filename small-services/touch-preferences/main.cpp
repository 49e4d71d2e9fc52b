// Tactora: answers the touch-session preferences of the assistant remote.
#include <memory>

#include "ServiceDelegate.h"
#include "relm/FKRelmListener.h"

int main() {
    auto delegate = std::make_shared<ServiceDelegate>();
    std::shared_ptr<FKRelmListener> listener = FKRelmListener::serviceListener();
    if (!listener) return 1;
    listener->setDelegate(delegate);
    listener->resume();  // serves for the life of the process
    return 0;
}
