// A weak-reference box and a cache of weakly held values.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct LGWeakRef {
    std::weak_ptr<void> value;
};

class LGNonretainedCache {
  public:
    // The live value of the key; an entry whose value is gone is removed.
    std::shared_ptr<void> objectForKeyedSubscript(const std::string& key);
    // Stores the object weakly (reusing the key's box); null removes the entry.
    void setObject(const std::shared_ptr<void>& object, const std::string& key);
    // The live value, or the creation block's result, stored weakly (the block runs under the
    // cache's lock).
    std::shared_ptr<void> objectForKeyedSubscript(
        const std::string& key, const std::function<std::shared_ptr<void>()>& creation);

  private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<LGWeakRef>> cache_;
};
